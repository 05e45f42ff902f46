vz_fuzz(fuzz_nls SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/nls.cpp LIBS vzTLX vzhwio)
