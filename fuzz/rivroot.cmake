vz_fuzz(fuzz_rivroot SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rivroot.cpp LIBS rivclayer)
target_include_directories(fuzz_rivroot PRIVATE ${CMAKE_SOURCE_DIR}/rivlib/core/tests)
