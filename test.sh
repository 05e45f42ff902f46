#!/usr/bin/env bash
# Builds everything and runs every test.
#   ./test.sh              normal build, all tests
#   ./test.sh --sanitize   the same tests built with ASan + UBSan
#   ./test.sh --tsan       the tests labelled "threaded" built with TSan
#   ./test.sh --fuzz SECS  every fuzz target for SECS seconds each
# With VZ_BUILD_ONLY=1 each only builds what it would run.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
if [ "${1:-}" = --fuzz ]; then bash scripts/setup.sh fuzz; else bash scripts/setup.sh; fi

# VZ_CI_BUILD=1 (set by the CI): cheaper builds of the same code and tests.
opts=()
[ -z "${VZ_CI_BUILD:-}" ] || opts=(-DVZ_CI_BUILD=ON)

jobs=$(nproc)
# Most end-to-end cases spend their time waiting for a host's poll or a
# simulated driver's event, not computing: twice as many at once as there are
# cores keeps the cores busy. CTest gets four slots a core and a test takes
# two; a live session, which waits on the wall clock for most of its minutes
# and takes its turn to start, takes one (cmake/vz.cmake). The
# thread-sanitized ones stay one per core.
tests=$((jobs * 2))
slots=$((jobs * 4))
case "${1:-}" in
  --sanitize)
    bash scripts/build.sh build-asan -DVZ_SANITIZE=ON -DVZ_BENCH=OFF ${opts[@]+"${opts[@]}"}
    [ -z "${VZ_BUILD_ONLY:-}" ] || exit 0
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    # Programs that pass whole in one process spare CTest a sanitized process
    # per case; the rest, and any that fail, run case by case.
    bash scripts/batch-run.sh build-asan "$tests"
    export VZ_TEST_BATCH_DIR=$root/build-asan/batch
    cd build-asan && ctest --output-on-failure -j "$slots" --timeout 300
    ;;
  --tsan)
    # Only what the threaded tests need is built.
    BUILD_TARGET=threaded_tests bash scripts/build.sh build-tsan -DVZ_SANITIZE=thread -DVZ_BENCH=OFF ${opts[@]+"${opts[@]}"}
    [ -z "${VZ_BUILD_ONLY:-}" ] || exit 0
    export TSAN_OPTIONS=second_deadlock_stack=1
    # Thread.CancelEndsAThreadThatDoesNotStop: its reports are the noise of
    # pthread_cancel unwinding a thread, not races.
    GTEST_FILTER=-Thread.CancelEndsAThreadThatDoesNotStop bash scripts/batch-run.sh build-tsan "$jobs"
    export VZ_TEST_BATCH_DIR=$root/build-tsan/batch
    cd build-tsan && ctest --output-on-failure -j "$tests" --timeout 300 -L threaded \
      -E '^Thread\.CancelEndsAThreadThatDoesNotStop$'
    ;;
  --fuzz)
    secs=${2:-10}
    # Undefined behaviour ends the run like a crash, so the fuzzer keeps the input.
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    BUILD_TARGET=fuzz_targets bash scripts/build.sh build-fuzz -DVZ_FUZZ=ON -DVZ_BENCH=OFF -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
      ${opts[@]+"${opts[@]}"}
    [ -z "${VZ_BUILD_ONLY:-}" ] || exit 0
    # One target per core at a time; each still runs for SECS seconds.
    rm -f build-fuzz/*.failed
    for t in build-fuzz/fuzz/fuzz_*; do
      [ -x "$t" ] || continue
      name=$(basename "$t")
      corpus="build-fuzz/corpus/$name"
      mkdir -p "$corpus"
      seeds="fuzz/seeds/${name#fuzz_}"
      [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
      # A target's own libFuzzer flags, one a line, in fuzz/<name>.options.
      options=()
      if [ -f "fuzz/${name#fuzz_}.options" ]; then
        mapfile -t options < <(grep -v '^[[:space:]]*\(#\|$\)' "fuzz/${name#fuzz_}.options")
      fi
      while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
      echo "fuzz: $name for ${secs}s"
      ( "$t" "${options[@]}" -max_total_time="$secs" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" \
          >"build-fuzz/$name.log" 2>&1 || touch "build-fuzz/$name.failed" ) &
    done
    wait
    status=0
    for f in build-fuzz/*.failed; do
      [ -e "$f" ] || continue
      name=$(basename "$f" .failed)
      echo "fuzz: $name failed"; tail -n 40 "build-fuzz/$name.log"; status=1
    done
    exit $status
    ;;
  "")
    bash scripts/build.sh build ${opts[@]+"${opts[@]}"}
    [ -z "${VZ_BUILD_ONLY:-}" ] || exit 0
    bash scripts/batch-run.sh build "$tests"
    export VZ_TEST_BATCH_DIR=$root/build/batch
    cd build && ctest --output-on-failure -j "$slots" --timeout 300
    ;;
  *)
    echo "usage: $0 [--sanitize | --tsan | --fuzz SECONDS]" >&2; exit 2;;
esac
