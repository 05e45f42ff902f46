vz_fuzz(fuzz_qs9ioctl SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/qs9ioctl.cpp ${CMAKE_SOURCE_DIR}/qs9api/Harnwick.cpp
        ${CMAKE_SOURCE_DIR}/qs9api/Raidapi.cpp LIBS vzhwio qs9driverabi)
target_include_directories(fuzz_qs9ioctl PRIVATE ${CMAKE_SOURCE_DIR}/qs9api)
