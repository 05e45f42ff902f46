vz_fuzz(fuzz_host SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/host.cpp LIBS vzhostlib)
