vz_fuzz(fuzz_fsadisksets SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fsadisksets.cpp LIBS rivfsact rivfsa vzhwio)
