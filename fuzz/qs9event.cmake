vz_fuzz(fuzz_qs9event SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/qs9event.cpp LIBS qs9harnwick vzhwio qs9driverabi)
