vz_fuzz(fuzz_fsaufi SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fsaufi.cpp LIBS rivfsact rivfsa vzhwio)
