#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configure (once) and build the tree into DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
if [ ! -f "$dir/build.ninja" ]; then
  # clang compiles this tree in about half of GCC's time, and a third under the
  # sanitizers; CC/CXX or explicit compiler options still choose another.
  compilers=()
  if [ -z "${CXX:-}${CC:-}" ] && ! printf '%s\n' "$@" | grep -q '^-DCMAKE_CXX_COMPILER=' \
     && command -v clang++ >/dev/null && command -v clang >/dev/null; then
    compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
  fi
  cmake -S "$root" -B "$dir" -G Ninja "${compilers[@]}" "$@" >/dev/null
else
  cmake "$dir" "$@" >/dev/null
fi
cmake --build "$dir" -j "$(nproc)" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
