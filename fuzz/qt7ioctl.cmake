vz_fuzz(fuzz_qt7ioctl SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/qt7ioctl.cpp LIBS qt7api_objects vzhwio vzTLX vzPI)
