vz_fuzz(fuzz_fsaservices SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fsaservices.cpp LIBS rivfsa_ctfake rivfsa vzhwio)
