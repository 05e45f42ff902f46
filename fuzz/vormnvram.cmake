vz_fuzz(fuzz_vormnvram SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vormnvram.cpp LIBS DWYVormLibobj)
