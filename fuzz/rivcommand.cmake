vz_fuzz(fuzz_rivcommand SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rivcommand.cpp LIBS rivclayer)
