vz_fuzz(fuzz_tevosespages SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tevosespages.cpp LIBS rivtevo)
