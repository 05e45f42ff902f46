vz_fuzz(fuzz_tevoufi SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tevoufi.cpp LIBS rivtevo)
