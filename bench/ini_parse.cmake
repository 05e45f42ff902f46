vz_bench(ini_parse SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ini_parse.cpp LIBS vzTLX)
