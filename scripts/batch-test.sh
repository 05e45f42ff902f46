#!/bin/sh
# batch-test.sh PROGRAM ARGS...: how CTest starts one GoogleTest case of a
# test program that may run whole (see batch-run.sh).
#
# Without VZ_TEST_BATCH_DIR, or when the case is not among those the whole
# program passed in one run, the case runs in a process of its own, as it
# always did. A whole run counts only when the program exited with status 0:
# every case it ran passed, and no sanitizer found an error or a leak; any
# other end sends each of its cases back to a process of its own.
#
# CTest starts this once per case, thousands of times a run: it is a plain
# POSIX shell script and looks the case up as a file of its own (written by
# batch-run.sh), so that a case passed whole costs one small shell and no
# other process.
program=$1
dir=${VZ_TEST_BATCH_DIR:-}
if [ -n "$dir" ]; then
  filter=
  for a in "$@"; do
    case $a in
      --gtest_filter=*) filter=${a#--gtest_filter=} ;;
    esac
  done
  case $filter in
    ''|*..*|*'*'*|*'?'*|*:*) ;;
    *)
      name=${program##*/}
      if [ -f "$dir/$name.cases/$filter.ok" ]; then
        echo "$filter: passed in the whole run of $name (its output: $dir/$name.log, or $name.SHARD.log)"
        exit 0
      fi
      ;;
  esac
fi
exec "$@"
