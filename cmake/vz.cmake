# Helpers shared by every unit of the tree.

# Every test program marked THREADED: the ThreadSanitizer run builds this
# target and runs the tests labelled "threaded".
add_custom_target(threaded_tests)

# One precompiled header of the test frameworks (and the JSON library tests
# read scenarios and vzhost output with), built once per build folder and
# reused by every test program. The holder is an executable so that it is
# compiled with the flags of the test programs (-fPIE); the clang fuzz build
# builds no tests and takes none.
# Test programs carry line tables only (-g1): enough for the sanitizers' and
# debuggers' backtraces, at half the compile time of full debug information;
# in the CI's builds (VZ_CI_BUILD) none, which saves a fifth of their compile
# time again.
# Their own code is not optimised (-O0) in any build: it compiles in about half
# the time (under ThreadSanitizer in two fifths), every access it makes is
# still checked, and what they test, the libraries and programs, keeps the
# build's optimisation.
set(VZ_TEST_PCH OFF)
set(VZ_TEST_FLAGS "")
set(VZ_TEST_DEBUG -g1)
if(VZ_CI_BUILD)
  set(VZ_TEST_DEBUG -g0)
endif()
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  set(VZ_TEST_FLAGS -O0 ${VZ_TEST_DEBUG})
endif()
if(NOT VZ_FUZZ)
  set(VZ_TEST_PCH ON)
  find_package(nlohmann_json 3 REQUIRED)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/vz_test_pch.cpp CONTENT "int main() { return 0; }\n")
  add_executable(vz_test_pch ${CMAKE_BINARY_DIR}/vz_test_pch.cpp)
  target_link_libraries(vz_test_pch PRIVATE GTest::gtest GTest::gmock nlohmann_json::nlohmann_json Threads::Threads)
  target_precompile_headers(vz_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>)
  target_compile_options(vz_test_pch PRIVATE ${VZ_TEST_FLAGS})
endif()

# vz_use_test_pch(target [OPTIMIZED]): a test program outside vz_test takes
# the same header. OPTIMIZED: its own code is optimised as the libraries are
# (at least -O1 under the sanitizers), for the fault walks, which spend most of
# their time comparing the sessions' answers; the shared header, built
# unoptimised, is then not theirs.
function(vz_use_test_pch target)
  set(optimized OFF)
  if("${ARGN}" STREQUAL "OPTIMIZED")
    set(optimized ON)
  endif()
  if(NOT optimized)
    target_compile_options(${target} PRIVATE ${VZ_TEST_FLAGS})
  elseif(VZ_SANITIZE)
    target_compile_options(${target} PRIVATE -O1 ${VZ_TEST_DEBUG})
  else()
    target_compile_options(${target} PRIVATE ${VZ_TEST_DEBUG})
  endif()
  # Under AddressSanitizer each test starts a process that would otherwise
  # spend a fifth of its time relocating the sanitizers' per-check records.
  if(VZ_SANITIZE AND NOT VZ_SANITIZE STREQUAL "thread")
    target_link_options(${target} PRIVATE -no-pie)
  endif()
  if(VZ_TEST_PCH AND NOT optimized)
    target_link_libraries(${target} PRIVATE GTest::gmock nlohmann_json::nlohmann_json)
    target_precompile_headers(${target} REUSE_FROM vz_test_pch)
  endif()
endfunction()

# The test programs listed here may run whole, once, before CTest takes each
# of their cases from that run (scripts/batch-run.sh).
set(VZ_BATCH_LIST ${CMAKE_BINARY_DIR}/batch-programs.txt)
file(WRITE ${VZ_BATCH_LIST} "")

# CTest runs four slots a processor at once (test.sh). A test takes two, so
# that twice as many run at once as there are processors. A live session
# (vzhost over a simulated system on the wall clock, its sessions taking
# turns to start) mostly waits for a poll or a driver's answer: it takes one
# slot, two under a sanitizer, whose sessions are several times the work.
set(VZ_TEST_SLOTS 2)
set(VZ_LIVE_SLOTS 1)
if(VZ_SANITIZE)
  set(VZ_LIVE_SLOTS 2)
endif()

# vz_test(name [THREADED] [ONE_PER_PROCESS] [OPTIMIZED] SOURCES... LIBS...
# PROPERTIES...): a GoogleTest program registered with CTest. THREADED: its
# tests run under ThreadSanitizer too (label "threaded"). ONE_PER_PROCESS: its
# cases never share a process, not even in the whole-program runs (e.g. they
# load a library again, whose statics a sanitizer keeps). OPTIMIZED: see
# vz_use_test_pch. SHARDS n: the whole-program run is n processes side by
# side, each with a share of the cases (for a program that would take far
# longer than any other).
function(vz_test name)
  cmake_parse_arguments(T "THREADED;ONE_PER_PROCESS;OPTIMIZED" "SHARDS" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT T_ONE_PER_PROCESS AND NOT T_PROPERTIES)
    set(T_BATCH ON)
  endif()
  if(T_THREADED)
    list(APPEND T_PROPERTIES LABELS threaded)
  endif()
  list(APPEND T_PROPERTIES PROCESSORS ${VZ_TEST_SLOTS})
  add_executable(${name} ${T_SOURCES})
  if(T_THREADED)
    add_dependencies(threaded_tests ${name})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_OPTIMIZED)
    vz_use_test_pch(${name} OPTIMIZED)
  else()
    vz_use_test_pch(${name})
  endif()
  if(T_BATCH)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/batch-test.sh)
    if(T_SHARDS)
      file(APPEND ${VZ_BATCH_LIST} "${CMAKE_BINARY_DIR}/tests/${name}\t${T_SHARDS}\n")
    else()
      file(APPEND ${VZ_BATCH_LIST} "${CMAKE_BINARY_DIR}/tests/${name}\n")
    endif()
  endif()
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR} DISCOVERY_TIMEOUT 60
                       PROPERTIES ${T_PROPERTIES})
endfunction()

# vz_hidden(target): export only what the target marks with visibility("default").
function(vz_hidden target)
  set_target_properties(${target} PROPERTIES C_VISIBILITY_PRESET hidden
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
