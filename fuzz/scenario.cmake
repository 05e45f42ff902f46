vz_fuzz(fuzz_scenario SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/scenario.cpp LIBS simcore simqs9 simspyserver)
if(VZ_FUZZ)
  # The shared FSA family carries no coverage in this build: this target
  # compiles its own copy, registered at start, so its section reader is
  # explored as the other families' are.
  get_target_property(fsa_sources simfsa SOURCES)
  list(TRANSFORM fsa_sources PREPEND ${CMAKE_SOURCE_DIR}/sim/fsa/)
  target_sources(fuzz_scenario PRIVATE ${fsa_sources})
  target_link_libraries(fuzz_scenario PRIVATE fsadriverabi)
  target_include_directories(fuzz_scenario PRIVATE ${CMAKE_SOURCE_DIR}/sim/fsa/include)
endif()
