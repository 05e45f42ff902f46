vz_fuzz(fuzz_rivtfi SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rivtfi.cpp LIBS rivclayer)
