vz_fuzz(fuzz_spyserver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/spyserver.cpp LIBS simspyserver)
