#!/usr/bin/env bash
# Configures and builds one flavour: scripts/build.sh release|sanitize
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
case "$flavour" in
  release)  dir=build/release; extra=(-DCMAKE_BUILD_TYPE=Release) ;;
  sanitize) dir=build/sanitize; extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEL_SANITIZE=ON -DTARVEL_BENCH=OFF) ;;
  *) echo "usage: $0 release|sanitize" >&2; exit 2 ;;
esac
# CI builds treat every warning as an error.
cmake -S . -B "$dir" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${extra[@]}" >/dev/null
cmake --build "$dir" -- -j"$(nproc)"
