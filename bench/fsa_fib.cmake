vz_bench(bench_fsa_fib SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fsa_fib.cpp
         LIBS rivfsa_ctfake rivfsa simfsa simcore vzhwio)
