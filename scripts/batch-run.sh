#!/usr/bin/env bash
# batch-run.sh BUILD_DIR JOBS: runs each test program listed in
# BUILD_DIR/batch-programs.txt once with all its cases, JOBS at a time, and
# records in BUILD_DIR/batch/ which cases passed; CTest, with
# VZ_TEST_BATCH_DIR=BUILD_DIR/batch, then takes those from the record
# (batch-test.sh) instead of starting a process for each.
#
# A process, with its libraries and simulators, costs far more to start and
# end than most cases take to run, under the sanitizers all the more; the
# cases themselves, their names in CTest and every check stay the same. A program that does not pass whole, for any reason,
# leaves no record, so each of its cases runs on its own as before.
set -u
build=$(cd "$1" && pwd)
jobs=${2:-2}
out="$build/batch"
rm -rf "$out"
mkdir -p "$out"
[ -f "$build/batch-programs.txt" ] || exit 0

run_one() {
  local build=$1 out=$2 program=$3
  local name log
  name=$(basename "$program")
  log="$out/$name.log"
  [ -x "$program" ] || return 0
  # A hang costs at most this much; its cases then run one by one with
  # CTest's own time-out.
  (cd "$build" && timeout -k 10 600 "$program" >"$log" 2>&1 </dev/null)
  local rc=$?
  if [ $rc -eq 0 ]; then
    sed -n 's/^\[       OK \] \(.*\) ([0-9]* ms)$/\1/p' "$log" >"$out/$name.passed"
    # One file per passed case, CASE.ok (a parameterised case's slashes are
    # folders), which batch-test.sh finds without reading the list.
    local cases="$out/$name.cases" c
    mkdir -p "$cases"
    while IFS= read -r c; do
      case $c in ''|*..*) continue ;; esac
      [ "${c%/*}" = "$c" ] || [ -d "$cases/${c%/*}" ] || mkdir -p "$cases/${c%/*}"
      : >"$cases/$c.ok"
    done <"$out/$name.passed"
    echo "batch: $name passed whole"
  else
    echo "batch: $name ended with status $rc; its cases run one by one"
  fi
}
export -f run_one
# Largest programs first, so that the last ones to finish are short.
xargs -a "$build/batch-programs.txt" ls -S 2>/dev/null |
  xargs -r -P "$jobs" -I{} bash -c 'run_one "$@"' _ "$build" "$out" {}
exit 0
