vz_fuzz(fuzz_spyaddr SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/spyaddr.cpp LIBS spyclient)
