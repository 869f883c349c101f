#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test three times: a release build, an
# address + undefined-behaviour sanitizer build, and a release build made with clang.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for flavour in release sanitize; do
  echo "== $flavour build"
  bash scripts/build.sh "$flavour"
  echo "== $flavour tests"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "build/$flavour" --output-on-failure -j"$(nproc)" --timeout 900
done
# The release tests once more, built with clang.
echo "== clang build"
bash scripts/build.sh clang
echo "== clang tests"
ctest --test-dir build/clang --output-on-failure -j"$(nproc)" --timeout 900
