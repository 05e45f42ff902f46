vz_fuzz(fuzz_fsactrinfo SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fsactrinfo.cpp LIBS rivfsact rivfsa vzhwio)
