vz_fuzz(fuzz_fsaevents SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fsaevents.cpp LIBS rivfsa_ctfake rivfsa vzhwio)
