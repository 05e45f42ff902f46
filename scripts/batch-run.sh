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
#
# A program listed with a number after it (a tab between) runs as that many
# GoogleTest shards side by side, each recording the cases it passed: one
# long program would otherwise end the run alone with the other cores idle.
set -u
build=$(cd "$1" && pwd)
jobs=${2:-2}
out="$build/batch"
rm -rf "$out"
mkdir -p "$out"
[ -f "$build/batch-programs.txt" ] || exit 0

# The processors this run may use, one a line.
allowed_cpus() {
  local list part
  list=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status 2>/dev/null)
  for part in ${list//,/ }; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}
cpus=$(allowed_cpus | tr '\n' ' ')
export cpus

run_one() {
  local build=$1 out=$2 program shard shards
  IFS=$'\t' read -r program shard shards <<<"$3"
  local name log tag
  name=$(basename "$program")
  tag=$name${shards:+.$shard}
  log="$out/$tag.log"
  [ -x "$program" ] || return 0
  # A hang costs at most this much; its cases then run one by one with
  # CTest's own time-out.
  if [ -n "$shards" ]; then
    # A sharded program is a walk in simulated time, where one thread hands
    # each request to another and waits: kept on one processor, the hand-over
    # wakes no other processor, and the walk takes about a sixth less
    # processor time. The shards take the processors in turn.
    local pin=() list=($cpus)
    if [ ${#list[@]} -gt 1 ] && command -v taskset >/dev/null 2>&1; then
      pin=(taskset -c "${list[$((shard % ${#list[@]}))]}")
    fi
    (cd "$build" && GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard timeout -k 10 600 "${pin[@]}" "$program" >"$log" 2>&1 </dev/null)
  else
    (cd "$build" && timeout -k 10 600 "$program" >"$log" 2>&1 </dev/null)
  fi
  local rc=$?
  if [ $rc -eq 0 ]; then
    sed -n 's/^\[       OK \] \(.*\) ([0-9]* ms)$/\1/p' "$log" >"$out/$tag.passed"
    # One file per passed case, CASE.ok (a parameterised case's slashes are
    # folders), which batch-test.sh finds without reading the list.
    local cases="$out/$name.cases" c
    mkdir -p "$cases"
    while IFS= read -r c; do
      case $c in ''|*..*) continue ;; esac
      [ "${c%/*}" = "$c" ] || [ -d "$cases/${c%/*}" ] || mkdir -p "$cases/${c%/*}"
      : >"$cases/$c.ok"
    done <"$out/$tag.passed"
    echo "batch: $tag passed whole"
  else
    echo "batch: $tag ended with status $rc; its cases run one by one"
  fi
}
export -f run_one
# The sharded programs first (they are the longest), then the largest
# programs first, so that the last ones to finish are short.
while IFS=$'\t' read -r program shards; do
  [ -x "$program" ] || continue
  if [ -n "$shards" ]; then
    for ((i = 0; i < shards; i++)); do printf '1\t0\t%s\t%s\t%s\n' "$program" "$i" "$shards"; done
  else
    printf '0\t%s\t%s\n' "$(stat -c %s "$program")" "$program"
  fi
done <"$build/batch-programs.txt" | sort -t $'\t' -k1,1nr -k2,2nr | cut -f3- |
  xargs -r -d '\n' -P "$jobs" -I{} bash -c 'run_one "$@"' _ "$build" "$out" {}
exit 0
