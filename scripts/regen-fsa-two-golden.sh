#!/usr/bin/env bash
# Regenerates the texts the FSA C layer writes for the two-controller
# scenario (sim/scenarios/fsa-two.json), which the binding's, the object
# model's and the plug-in front's tests read:
#   rivlib/fsabind/tests/golden/fsa-two.xml          the configuration text
#   rivlib/fsabind/tests/golden/fsa-two-events.xml   the first controller's queued events
#   rivlib/fsabind/tests/golden/fsa-two-tasks.xml    the first controller's tasks
# The event and task texts are made in stepped time, so their dates and
# progress are the same every run.
# Check the difference (git diff) before committing it.
#
#   scripts/regen-fsa-two-golden.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target rivfsabind_test
VZ_UPDATE_GOLDEN=1 "$build/tests/rivfsabind_test" --gtest_filter='FsaTwoBuild.Golden*:FsaTwoTexts.Golden*'
git --no-pager diff --stat -- rivlib/fsabind/tests/golden
