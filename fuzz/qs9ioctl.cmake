vz_fuzz(fuzz_qs9ioctl SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/qs9ioctl.cpp LIBS qs9harnwick qs9raidapi_objects vzhwio qs9driverabi)
