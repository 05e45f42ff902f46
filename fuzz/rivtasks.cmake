vz_fuzz(fuzz_rivtasks SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rivtasks.cpp LIBS rivmodelfsa fsaxfake)
