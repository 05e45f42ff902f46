vz_fuzz(fuzz_rivsespages SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rivsespages.cpp LIBS rivclayer)
