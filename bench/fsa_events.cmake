vz_bench(fsa_events SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fsa_events.cpp LIBS rivfsabind vzhwio)
