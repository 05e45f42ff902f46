#!/bin/sh
# Rewrites the DISPLAY fixtures from the scenarios, after a change of the
# report's format: tools/zandu/tests/make_golden.sh [BUILD_DIR]
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../../build}
for scenario in "$here"/scenarios/*.json; do
  name=$(basename "$scenario" .json)
  "$build/tests/zandu_sim" "$scenario" 0 display > "$here/golden/$name.txt"
  echo "golden/$name.txt"
done
