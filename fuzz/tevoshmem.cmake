vz_fuzz(fuzz_tevoshmem SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tevoshmem.cpp LIBS rivtevo)
