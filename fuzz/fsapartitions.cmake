vz_fuzz(fuzz_fsapartitions SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fsapartitions.cpp LIBS rivfsact rivfsa vzhwio)
