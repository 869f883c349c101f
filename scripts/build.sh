#!/usr/bin/env bash
# Configures and builds one flavour: scripts/build.sh release|sanitize|clang
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
case "$flavour" in
  release)  dir=build/release; extra=(-DCMAKE_BUILD_TYPE=Release) ;;
  sanitize) dir=build/sanitize; extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEL_SANITIZE=ON -DTARVEL_BENCH=OFF) ;;
  # The release build made with clang, so that both compilers are kept green.
  clang)    dir=build/clang; export CC=clang CXX=clang++
            extra=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DTARVEL_BENCH=OFF) ;;
  *) echo "usage: $0 release|sanitize|clang" >&2; exit 2 ;;
esac
# CI builds treat every warning as an error.
cmake -S . -B "$dir" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${extra[@]}" >/dev/null
cmake --build "$dir" -- -j"$(nproc)"
