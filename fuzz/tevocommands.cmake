vz_fuzz(fuzz_tevocommands SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tevocommands.cpp LIBS rivtevo)
