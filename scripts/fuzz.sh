#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build/fuzz and runs each for SECONDS
# (default 30), a few at a time. Exits non-zero when any target fails. The input that made a
# target fail is copied into its corpus, fuzz/corpus/<target>/, so that the replay tests of
# the ordinary builds keep trying it; commit it together with the fix.
#   scripts/fuzz.sh [SECONDS]      FUZZ_JOBS=n runs n targets at once (default: half the cores)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
jobs=${FUZZ_JOBS:-$(( ($(nproc) + 1) / 2 ))}
dir=build/fuzz
targets=(format_write field_read crossing_line value_line settings_group compose archive_check)

CXX=${CXX_FUZZ:-clang++} cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" -DTARVEL_FUZZ=ON -DTARVEL_BENCH=OFF >/dev/null
cmake --build "$dir" --target fuzz_all -- -j"$(nproc)"

run_target() {
  local t=$1 work=$dir/work/$1
  rm -rf "$work" && mkdir -p "$work/corpus" "$work/findings"
  # New inputs go to the scratch corpus; the checked-in one is read only.
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
     "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
       -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" "fuzz/corpus/$t" \
       >"$work/log" 2>&1; then
    echo "fuzz: $t clean ($(grep -a -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$') runs)"
    return 0
  fi
  echo "fuzz: $t FAILED; log $work/log" >&2
  grep -a -E 'ERROR|runtime error|property broken|Test unit written' "$work/log" | head -n 10 >&2 || true
  local f
  for f in "$work"/findings/*; do
    [ -f "$f" ] || continue
    cp "$f" "fuzz/corpus/$t/finding-$(basename "$f" | sed 's/^[a-z]*-//')"
    echo "fuzz: kept $(basename "$f") as fuzz/corpus/$t/finding-$(basename "$f" | sed 's/^[a-z]*-//')" >&2
  done
  return 1
}

failed=0
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
