#!/usr/bin/env bash
# One whole run of the ThreadSanitizer build on generated data whose fibre tables (262144 rows
# each) are formatted on the table workers: it must end normally without a report, and
# leave the same bytes as the release build on the same data.
#   scripts/tsan_run.sh [TSAN_BUILD_DIR] [RELEASE_BUILD_DIR]   (default build/tsan, build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
tsan=$(cd "${1:-build/tsan}" && pwd)
release=$(cd "${2:-build/release}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tsan"
"$release/make_runs" --dir "$work/tsan" --runs 3 --turns 1200 --seed 7 \
  --set time_bin=0,2.5e-9,0,150e-9 --set active_fib=F,F,T,T,T,F,F > /dev/null
cp -r "$work/tsan" "$work/release"
status=0
(cd "$work/tsan" && TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}" \
  "$tsan/tarvel" > console.txt 2> errors.txt) || status=$?
if [[ $status != 0 ]] || grep -q ThreadSanitizer "$work/tsan/errors.txt"; then
  cat "$work/tsan/errors.txt" >&2
  echo "tsan run: status $status" >&2
  exit 1
fi
(cd "$work/release" && "$release/tarvel" > console.txt 2> errors.txt)
diff -r "$work/release" "$work/tsan" > /dev/null || { echo "tsan run: outputs differ from the release build" >&2; exit 1; }
echo "tsan run: no report, outputs as in the release build"
