#!/usr/bin/env bash
# Sets up the machine, builds tarvel, generates a working directory of three synthetic runs
# (crossings, beam moments and time-dependent moments) and runs tarvel in it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh
bash scripts/build.sh release >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-demo-XXXXXX")
echo "== demo working directory: $work"
"$root/build/release/make_runs" --dir "$work" --runs 3 --turns 300 --particles 60 --seed 1 \
  --set "time_bin=1.25e-9,10e-9,0,0" --set "active_fib=F,F,T,T,T,F,F"
cd "$work"
echo "== list.dat"
cat list.dat
echo "== running tarvel (console output in $work/console.txt)"
status=0
"$root/build/release/tarvel" >console.txt || status=$?
echo "exit status: $status"
echo "== first lines of the console output"
head -n 40 console.txt
echo "== tables written"
ls -l ./*.dat
echo "== FiberHarp-010.00ns.dat (header)"
head -n 30 FiberHarp-010.00ns.dat | cut -c1-160
echo "== FiberChromaticity.dat"
cat FiberChromaticity.dat
echo "== capture.dat"
cat capture.dat
echo "== time_dep_moments_all.dat (first lines)"
head -n 6 time_dep_moments_all.dat
exit "$status"
