vz_bench(translation_lookups SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/translation_lookups.cpp LIBS vzAPITL)
