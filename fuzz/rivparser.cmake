vz_fuzz(fuzz_rivparser SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rivparser.cpp LIBS rivclayer)
