vz_fuzz(fuzz_fsadevices SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fsadevices.cpp LIBS rivfsact rivfsa vzhwio)
