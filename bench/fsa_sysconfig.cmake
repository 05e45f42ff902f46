# The FSA library's configuration XML over the two-controller scenario, as the front's rescan asks for it.
vz_bench(bench_fsa_sysconfig SOURCES ${CMAKE_CURRENT_LIST_DIR}/fsa_sysconfig.cpp LIBS rivfsabind simcore)
add_dependencies(bench_fsa_sysconfig simfsa)
target_compile_definitions(bench_fsa_sysconfig PRIVATE FSA_TWO_SCENARIO="${CMAKE_SOURCE_DIR}/sim/scenarios/fsa-two.json")
