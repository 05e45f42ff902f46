#!/usr/bin/env bash
# regen-fsa-diag-goldens.sh [BUILD_DIR]: writes the FSA diagnostic dump
# goldens (rivlib/fsa/tests/golden) anew from the simulated controller.
set -euo pipefail
build=${1:-build}
cmake --build "$build" --target rivfsa_adminsvc_test
VZ_REGEN_GOLDEN=1 "$build/tests/rivfsa_adminsvc_test" --gtest_filter='DumpsTest.SectionsMatchTheirGoldenTexts'
