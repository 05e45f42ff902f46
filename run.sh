#!/usr/bin/env bash
# Builds if needed, then runs the main job: the stand-in host over every
# plug-in of the host's interface against the default simulated system.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
bash scripts/setup.sh
echo "run: building into build/ (the first build takes a few minutes)" >&2
bash scripts/build.sh build >/dev/null
status=0
found=0
for p in build/lib/libpi*.so; do
  [ -e "$p" ] || continue
  found=1
  echo "=== $(basename "$p")"
  rc=0
  build/bin/vzhost --simulate sim/scenarios/default.json --plugin "$p" "$@" || rc=$?
  # 1 means a command returned a failure code: that is the plug-in's report on
  # this system (no legacy plug-in or no controller of its family), shown
  # above. A plug-in that does not load or leaves threads behind fails the run.
  [ $rc -le 1 ] || status=1
done
[ $found = 1 ] || { echo "run: the build left no plug-in in build/lib" >&2; status=1; }
exit $status
