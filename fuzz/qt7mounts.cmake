vz_fuzz(fuzz_qt7mounts SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/qt7mounts.cpp LIBS qt7api_objects vzhwio vzTLX vzPI)
