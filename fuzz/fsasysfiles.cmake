vz_fuzz(fuzz_fsasysfiles SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fsasysfiles.cpp LIBS rivfsact rivfsa vzhwio)
