vz_fuzz(fuzz_scenario SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/scenario.cpp LIBS simcore simqs9 simspyserver)
