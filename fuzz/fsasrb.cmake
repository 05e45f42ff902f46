vz_fuzz(fuzz_fsasrb SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fsasrb.cpp LIBS rivfsa_ctfake rivfsa vzhwio)
