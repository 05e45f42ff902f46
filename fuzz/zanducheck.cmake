vz_fuzz(fuzz_zanducheck SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zanducheck.cpp LIBS zanducheckcore)
