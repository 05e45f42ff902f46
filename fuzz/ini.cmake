vz_fuzz(fuzz_ini SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ini.cpp LIBS vzTLX)
