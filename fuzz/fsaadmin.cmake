vz_fuzz(fuzz_fsaadmin SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fsaadmin.cpp LIBS rivfsact rivfsa vzhwio)
