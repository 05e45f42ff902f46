#!/usr/bin/env bash
# batch-test.sh PROGRAM ARGS...: how CTest starts one GoogleTest case of a
# test program that may run whole (see batch-run.sh).
#
# Without VZ_TEST_BATCH_DIR, or when the case is not among those the whole
# program passed in one run, the case runs in a process of its own, as it
# always did. A whole run counts only when the program exited with status 0:
# every case it ran passed, and no sanitizer found an error or a leak; any
# other end sends each of its cases back to a process of its own.
set -u
program=$1
dir=${VZ_TEST_BATCH_DIR:-}
filter=
for a in "${@:2}"; do
  case "$a" in
    --gtest_filter=*) filter=${a#--gtest_filter=} ;;
  esac
done
if [ -n "$dir" ] && [ -n "$filter" ]; then
  name=${program##*/}
  passed="$dir/$name.passed"
  if [ -f "$passed" ] && grep -Fqx -- "$filter" "$passed"; then
    echo "$filter: passed in the whole run of $name (its output: $dir/$name.log)"
    exit 0
  fi
fi
exec "$@"
