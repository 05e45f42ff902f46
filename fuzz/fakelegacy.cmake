vz_fuzz(fuzz_fakelegacy SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fakelegacy.cpp LIBS vzFakeLegacyCore)
