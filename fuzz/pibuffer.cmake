vz_fuzz(fuzz_pibuffer SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pibuffer.cpp LIBS vzPI vzTLXX)
