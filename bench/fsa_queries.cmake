vz_bench(bench_fsa_queries SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fsa_queries.cpp
         LIBS rivfsact rivfsa simfsa simcore vzhwio)
