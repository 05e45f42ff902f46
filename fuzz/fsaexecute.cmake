vz_fuzz(fuzz_fsaexecute SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fsaexecute.cpp LIBS rivfsabind simcore)
add_dependencies(fuzz_fsaexecute simfsa)
target_compile_definitions(fuzz_fsaexecute PRIVATE FSA_TWO_SCENARIO="${CMAKE_SOURCE_DIR}/sim/scenarios/fsa-two.json")
