#!/usr/bin/env bash
# Builds if needed, then runs the main job: the stand-in host over every
# plug-in of the host's interface against the default simulated system.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
bash scripts/setup.sh
echo "run: building into build/ (the first build takes a few minutes)" >&2
bash scripts/build.sh build >/dev/null
if [ ! -x build/bin/vzhost ]; then
  echo "run: the stand-in host is not built yet; nothing to run" >&2
  exit 0
fi
status=0
found=0
for p in build/lib/libpi*.so; do
  [ -e "$p" ] || continue
  found=1
  echo "=== $(basename "$p")"
  # A plug-in whose host-facing half is not built yet exports no createIf.
  if ! nm -D --defined-only "$p" 2>/dev/null | grep -qw createIf; then
    echo "run: $(basename "$p") has no host interface yet (no createIf); skipped"
    continue
  fi
  rc=0
  build/bin/vzhost --simulate sim/scenarios/default.json --plugin "$p" "$@" || rc=$?
  # 1 means a command returned a failure code: that is the plug-in's report on
  # this system (no legacy plug-in or no controller of its family), shown
  # above. A plug-in that does not load or leaves threads behind fails the run.
  [ $rc -le 1 ] || status=1
done
[ $found = 1 ] || echo "run: no plug-in of the host's interface is built yet"
exit $status
