vz_fuzz(fuzz_zandu SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zandu.cpp LIBS zanducore vzhwio)
