#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test three times: a release build, an
# address + undefined-behaviour sanitizer build and a release build made with clang; then the
# threaded ones (label "threaded") under ThreadSanitizer.
#   JOBS=N bash scripts/test.sh   (N parallel jobs; default: the CPUs this shell may run on)
set -euo pipefail
cd "$(dirname "$0")/.."
export JOBS=${JOBS:-$(nproc)}
[[ $JOBS =~ ^[1-9][0-9]*$ ]] || { echo "$0: JOBS must be a positive number, not '$JOBS'" >&2; exit 2; }
bash scripts/setup.sh
for flavour in release sanitize; do
  echo "== $flavour build"
  bash scripts/build.sh "$flavour"
  echo "== $flavour tests"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "build/$flavour" --output-on-failure -j"$JOBS"
done
# The release tests once more, built with clang.
echo "== clang build"
bash scripts/build.sh clang
echo "== clang tests"
ctest --test-dir build/clang --output-on-failure -j"$JOBS"

# ThreadSanitizer: the threaded tests and one whole threaded run, with no report. Forks
# after threads ran keep the child going (die_after_fork=0).
echo "== tsan build"
bash scripts/build.sh tsan
echo "== tsan tests"
TSAN_OPTIONS=halt_on_error=1:exitcode=66:die_after_fork=0:allocator_may_return_null=1 \
  ctest --test-dir build/tsan --output-on-failure -j"$JOBS" -L '^threaded$'
bash scripts/tsan_run.sh build/tsan build/release
