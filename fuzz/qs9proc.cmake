vz_fuzz(fuzz_qs9proc SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/qs9proc.cpp LIBS qs9harnwick qs9raidapi_objects vzhwio qs9driverabi)
