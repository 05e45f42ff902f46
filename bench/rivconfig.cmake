vz_bench(rivconfig SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rivconfig.cpp LIBS rivclayer)
