# The FSA plug-in under the host's library over the generated large scenario: command 1 and the report of the tree.
vz_bench(bench_fsa_large_host SOURCES ${CMAKE_CURRENT_LIST_DIR}/fsa_large_host.cpp LIBS vzhostlib vztestsupport simcore)
add_dependencies(bench_fsa_large_host piZdxVEX ZendrixRivlibFSA simfsa)
