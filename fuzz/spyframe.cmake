vz_fuzz(fuzz_spyframe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/spyframe.cpp LIBS spyclient)
