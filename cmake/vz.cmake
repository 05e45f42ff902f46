# Helpers shared by every unit of the tree.

# Every test program marked THREADED: the ThreadSanitizer run builds this
# target and runs the tests labelled "threaded".
add_custom_target(threaded_tests)

# vz_test(name [THREADED] SOURCES... LIBS... PROPERTIES...): a GoogleTest
# program registered with CTest. THREADED: its tests run under ThreadSanitizer
# too (label "threaded").
function(vz_test name)
  cmake_parse_arguments(T "THREADED" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(T_THREADED)
    list(APPEND T_PROPERTIES LABELS threaded)
  endif()
  add_executable(${name} ${T_SOURCES})
  if(T_THREADED)
    add_dependencies(threaded_tests ${name})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR} DISCOVERY_TIMEOUT 60
                       PROPERTIES ${T_PROPERTIES})
endfunction()

# vz_hidden(target): export only what the target marks with visibility("default").
function(vz_hidden target)
  set_target_properties(${target} PROPERTIES C_VISIBILITY_PRESET hidden
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
