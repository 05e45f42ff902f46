#!/usr/bin/env bash
# Installs what the build and the tests need and the machine lacks.
#   setup.sh         compilers (clang with its sanitizer and fuzzer runtimes),
#                    linker, CMake, Ninja, test and JSON libraries, a JDK 17
#   setup.sh fuzz    the same (kept for callers that ask for the fuzz tools)
set -euo pipefail
pkgs=(cmake ninja-build g++ clang libclang-rt-dev lld libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev)
pkgs+=(libxml2-utils)  # xmllint: the storage library's configuration XML is checked with it
pkgs+=(openjdk-17-jdk-headless)  # javac, java, jni.h: the FSA library's Java bridge and its Java test
need=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" = 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  as_root=(sudo)
else
  echo "setup: missing packages: ${need[*]} (run as root or install them)" >&2
  exit 1
fi
echo "setup: installing ${need[*]}"
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
