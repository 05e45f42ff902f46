vz_fuzz(fuzz_fsaeventxml SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fsaeventxml.cpp LIBS rivfsabind vzhwio)
