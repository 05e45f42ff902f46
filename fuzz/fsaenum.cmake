vz_fuzz(fuzz_fsaenum SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fsaenum.cpp LIBS rivfsa_ctfake rivfsa vzhwio)
