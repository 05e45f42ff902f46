vz_bench(bench_fsa_container_cycle SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fsa_container_cycle.cpp
         LIBS rivfsact rivfsa simfsa simcore vzhwio)
