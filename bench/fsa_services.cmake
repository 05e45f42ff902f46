vz_bench(bench_fsa_services SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fsa_services.cpp
         LIBS rivfsa_ctfake rivfsa simfsa simcore vzhwio)
