vz_fuzz(fuzz_qs9event SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/qs9event.cpp ${CMAKE_SOURCE_DIR}/qs9api/Harnwick.cpp
        LIBS vzhwio qs9driverabi)
target_include_directories(fuzz_qs9event PRIVATE ${CMAKE_SOURCE_DIR}/qs9api)
