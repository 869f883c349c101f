#!/usr/bin/env bash
# Configures and builds one flavour: scripts/build.sh release|sanitize|clang|tsan
#   JOBS=N bash scripts/build.sh ...   (N parallel jobs; default: the CPUs this shell may run on)
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
jobs=${JOBS:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "$0: JOBS must be a positive number, not '$jobs'" >&2; exit 2; }
case "$flavour" in
  release)  dir=build/release; extra=(-DCMAKE_BUILD_TYPE=Release) ;;
  sanitize) dir=build/sanitize; extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEL_SANITIZE=ON -DTARVEL_BENCH=OFF) ;;
  # The release build made with clang, so that both compilers are kept green.
  clang)    dir=build/clang; export CC=clang CXX=clang++
            extra=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DTARVEL_BENCH=OFF) ;;
  # ThreadSanitizer: the flags alone, in the compiler and the linker flags.
  tsan) dir=build/tsan; extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-fsanitize=thread
                               -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DTARVEL_BENCH=OFF) ;;
  *) echo "usage: $0 release|sanitize|clang|tsan" >&2; exit 2 ;;
esac
# CI builds treat every warning as an error.
cmake -S . -B "$dir" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${extra[@]}" >/dev/null
cmake --build "$dir" -- -j"$jobs"
