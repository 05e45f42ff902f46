vz_fuzz(fuzz_fsaaif SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fsaaif.cpp LIBS rivfsa_ctfake rivfsa vzhwio)
