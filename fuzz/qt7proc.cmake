vz_fuzz(fuzz_qt7proc SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/qt7proc.cpp LIBS qt7api_objects vzhwio vzTLX vzPI)
