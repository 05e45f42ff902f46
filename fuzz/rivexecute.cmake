vz_fuzz(fuzz_rivexecute SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rivexecute.cpp LIBS rivclayer)
target_include_directories(fuzz_rivexecute PRIVATE ${CMAKE_SOURCE_DIR}/rivlib/core/tests)
