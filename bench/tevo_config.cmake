vz_bench(bench_tevo_config SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tevo_config.cpp
         LIBS rivtevo simtevo simcore vzhwio)
