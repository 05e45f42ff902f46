vz_fuzz(fuzz_markup SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/markup.cpp LIBS vzTLXX)
