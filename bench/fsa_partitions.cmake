vz_bench(bench_fsa_partitions SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fsa_partitions.cpp
         LIBS rivfsact rivfsa simfsa simcore vzhwio)
