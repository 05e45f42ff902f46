vz_fuzz(fuzz_cbuffer_prims SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cbuffer_prims.cpp LIBS vzTLXX)
