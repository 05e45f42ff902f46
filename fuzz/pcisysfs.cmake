vz_fuzz(fuzz_pcisysfs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pcisysfs.cpp LIBS vzTLXX vzhwio)
