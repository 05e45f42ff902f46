vz_fuzz(fuzz_qs9proc SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/qs9proc.cpp ${CMAKE_SOURCE_DIR}/qs9api/Harnwick.cpp
        ${CMAKE_SOURCE_DIR}/qs9api/Raidapi.cpp LIBS vzhwio qs9driverabi)
target_include_directories(fuzz_qs9proc PRIVATE ${CMAKE_SOURCE_DIR}/qs9api)
