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
  build/bin/vzhost --simulate sim/scenarios/default.json --plugin "$p" "$@" || status=1
done
[ $found = 1 ] || echo "run: no plug-in of the host's interface is built yet"
exit $status
