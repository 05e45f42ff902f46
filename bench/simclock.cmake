vz_bench(simclock SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/simclock.cpp LIBS vzTLX vzPI simcore vzhwio)
