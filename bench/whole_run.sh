#!/usr/bin/env bash
# Whole-process benchmarks of tarvel on generated runs, each beside a baseline measured in
# the same run of this script. Not part of CI; takes a few minutes and about 5 GB of disk.
#
#   bench/whole_run.sh [BUILD_DIR]        (default: build/release beside this script)
#
# Environment: TMPDIR (where the runs are generated, default /tmp), LINES (crossing lines in
# all, default 10000000), REPEAT (runs per measurement, median taken, default 5),
# GBENCH=0 to skip the Google Benchmark kernels, NO_STRACE=1 to time the passes without strace.
#
# Measured:
#  (a) binning: lines per second of a first pass (with the copy file) and of a later pass, as
#      a ratio to `wc -l` on the same files, from one run of two passes with the 150 ns width
#      (its spectra take milliseconds: m = 4096). With strace, each pass is timed from the
#      opening of its first crossing file to the opening of its harp table (only openat is
#      traced, through a seccomp filter, so the run is not slowed). Without strace, with T0 a
#      run without harp passes, T1 a run of one pass and T2 a run of two passes:
#        first pass = T1 - T0, later pass = T2 - T1 (noisier: three process timings).
#  (b) the large pass: one 1.25 ns pass over the same files (highest bin about 595000, so
#      m = 2^19) with 3 active fibres: whole process time and peak resident memory
#      (/usr/bin/time -v).
#  (c) table writing in the large pass, from the creation of FiberHarp-001.25ns.dat (its
#      birth time) to the last write of the tables (their latest modification time, the
#      exit-time flush of Fiber-001.25ns.dat), as a ratio to dd writing the same number of
#      bytes into the same folder.
#  (d) the kernels of tarvel_bench beside their naive baselines (parse, binning, writers).
#  (e) the whole run: 3 runs of 3333334 crossing lines with their moment files, the four
#      default widths, three active fibres, both run summaries on, beside the floor: `cat` of
#      every input plus `dd` of the same output volume into the same file system. Best of
#      BEST (3) after a warm-up run, on all cores and on two (`taskset -c 0,1`), with the
#      peak resident memory (/usr/bin/time -v). The runs live in a tmpfs mounted for the
#      purpose when that is possible (root), else in $TMPDIR on disk with `sync` before each
#      figure. WHOLE=only runs (e) alone, WHOLE=0 skips it; TARVEL=PATH times another build
#      of the program in (e); KEEP_TMPFS=1 leaves the tmpfs (and its generated runs) mounted.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
tarvel=${TARVEL:-$build/tarvel}
make_runs=$build/make_runs
gbench=$build/bench/tarvel_bench
lines_total=${LINES:-10000000}
repeat=${REPEAT:-5}
for exe in "$tarvel" "$make_runs"; do
    [[ -x $exe ]] || { echo "missing $exe (build first)" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (GNU time)" >&2; exit 1; }

whole=${WHOLE:-1}
best=${BEST:-3}
times() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }
seconds_since() { awk -v a="$1" -v b="$(date +%s%N)" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 }'; }

# (e): see the head of this file.
whole_run() {
    local per=3333334 root=${TMPDIR:-/tmp}/tarvel-bench-whole mounted=0 fs
    mkdir -p "$root"
    if ! mountpoint -q "$root" && [[ $(id -u) == 0 ]] && mount -t tmpfs -o size=12g tarvel-bench "$root" 2> /dev/null; then
        mounted=1
    fi
    fs=$(stat -f -c %T "$root")
    local on_disk=1
    [[ $fs == tmpfs ]] && on_disk=0
    local w=$root/work
    if [[ ! -e $w/complete ]]; then
        echo "generating 3 runs of $per crossing lines with moments in $w ($fs)"
        rm -rf "$w"
        "$make_runs" --dir "$w" --runs 3 --turns 5000 --lines "$per" --seed 11 --set active_fib=F,F,T,T,T,F,F
        echo ok > "$w/complete"
    fi
    (
        cd "$w"
        local inputs=(run*/*)
        clean() { find . -maxdepth 1 -type f ! -name list.dat ! -name complete -delete; (( on_disk )) && sync; true; }
        # Best wall time of BEST runs of a command (after clean), in seconds; the peak resident
        # memory of the runs (KiB) in peak.txt when they are timed by /usr/bin/time.
        best_of() {
            local i t0 best_s=
            : > peak.tmp
            for (( i = 0; i < best; i++ )); do
                clean
                t0=$(date +%s%N)
                "$@"
                local t; t=$(seconds_since "$t0")
                best_s=$(awk -v a="$t" -v b="${best_s:-1e30}" 'BEGIN { print (a < b) ? a : b }')
            done
            echo "$best_s"
        }
        run_tarvel() { /usr/bin/time -v -o time.tmp "$@" "$tarvel" > console.tmp; awk -F': ' '/Maximum resident/ { print $2 }' time.tmp >> peak.tmp; rm -f time.tmp console.tmp; }
        floor() { "$@" cat "${inputs[@]}" > /dev/null; "$@" dd if=/dev/zero of=dd.out bs=1M count="$out_bytes" iflag=count_bytes status=none; }

        clean
        "$tarvel" > console.tmp  # warm-up; gives the output volume
        local out_bytes
        out_bytes=$(find . -maxdepth 1 -type f ! -name list.dat ! -name complete ! -name console.tmp -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')
        local in_bytes
        in_bytes=$(stat -c %s "${inputs[@]}" | awk '{ s += $1 } END { printf "%.0f\n", s }')
        echo "== (e) whole run: $in_bytes bytes in, $out_bytes bytes out ($fs), best of $best"
        grep -E "^ two\*\*n =" console.tmp | sed 's/^/   /' || true
        local all two f_all f_two p_all p_two
        all=$(best_of run_tarvel); p_all=$(sort -g peak.tmp | tail -1)
        two=$(best_of run_tarvel taskset -c 0,1); p_two=$(sort -g peak.tmp | tail -1)
        f_all=$(best_of floor)
        f_two=$(best_of floor taskset -c 0,1)
        clean
        rm -f peak.tmp console.tmp dd.out
        echo "all $(nproc) cores: run $all s, floor $f_all s: $(times "$all" "$f_all") x floor, peak resident $(( p_all / 1024 )) MiB"
        echo "two cores:     run $two s, floor $f_two s: $(times "$two" "$f_two") x floor, peak resident $(( p_two / 1024 )) MiB"
    )
    if (( mounted )) && [[ ${KEEP_TMPFS:-0} == 0 ]]; then umount "$root"; fi
}
if [[ $whole == only ]]; then whole_run; exit 0; fi

# The same files as tarvel_bench's binning benchmarks, so that both reuse one copy.
per_run=$(( (lines_total + 2) / 3 ))
lines=$(( 3 * per_run ))
data=${TMPDIR:-/tmp}/tarvel-bench-runs-$per_run
if [[ ! -e $data/complete ]]; then
    echo "generating 3 runs of $per_run crossing lines in $data"
    "$make_runs" --dir "$data" --runs 3 --turns 5000 --lines "$per_run" --no-moments --no-list --seed 11
    echo ok > "$data/complete"
fi
cd "$data"
inputs=(run001/harp_plane_hits.dat run002/harp_plane_hits.dat run003/harp_plane_hits.dat)
tables=(FiberHarp-001.25ns.dat fiberPhaseSpace.dat Fiber-001.25ns.dat FiberChromaticity.dat)
cat "${inputs[@]}" > /dev/null  # into the page cache

settings() {  # settings TIME_BIN HARP_ANAL
    printf ' &INPUT\n   time_bin = %s\n   active_fib = F,F,T,T,T,F,F\n   harp_anal = %s\n /\n' "$1" "$2" > list.dat
}
clean_outputs() { rm -f harp_plane_hits_all.dat Fiber*.dat fiberPhaseSpace.dat dd.out; sync; }
now_ns() { date +%s%N; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.4f\n", ns / 1e9 }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }
rate() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.2fM\n", n / t / 1e6 }'; }

# Median wall time in seconds of REPEAT runs of a command, outputs removed before each.
wall() {
    local i t0
    for (( i = 0; i < repeat; i++ )); do
        clean_outputs
        t0=$(now_ns)
        "$@" > /dev/null
        seconds $(( $(now_ns) - t0 ))
    done | median
}

echo "== (a) binning, $lines lines in 3 runs, median of $repeat"
t_wc=$(wall wc -l "${inputs[@]}")
settings 150e-9,150e-9,0,0 T
if [[ ${NO_STRACE:-0} == 0 ]] && command -v strace > /dev/null; then
    method="strace: opening of run001 to opening of FiberHarp-150.00ns.dat, per pass"
    : > passes.txt
    for (( i = 0; i < repeat; i++ )); do
        clean_outputs
        strace -f -ttt -e trace=openat --seccomp-bpf -o trace.txt "$tarvel" > /dev/null
        awk '/"run001\/harp_plane_hits.dat"/ { r[++nr] = $2 } /"FiberHarp-150.00ns.dat"/ { f[++nf] = $2 }
             END { print f[1] - r[1], f[2] - r[2] }' trace.txt >> passes.txt
    done
    first=$(awk '{ print $1 }' passes.txt | median)
    later=$(awk '{ print $2 }' passes.txt | median)
    rm -f trace.txt passes.txt
else
    method="T1 - T0 and T2 - T1 (no strace)"
    t2=$(wall "$tarvel")
    settings 150e-9,0,0,0 T; t1=$(wall "$tarvel")
    settings 150e-9,0,0,0 F; t0=$(wall "$tarvel")
    first=$(awk -v a="$t1" -v b="$t0" 'BEGIN { print a - b }')
    later=$(awk -v a="$t2" -v b="$t1" 'BEGIN { print a - b }')
fi
echo "wc -l:                 $t_wc s ($(rate $lines "$t_wc") lines/s)"
echo "passes timed by        $method"
echo "first pass, with copy: $first s ($(rate $lines "$first") lines/s), $(ratio "$first" "$t_wc") x wc -l"
echo "later pass:            $later s ($(rate $lines "$later") lines/s), $(ratio "$later" "$t_wc") x wc -l"

echo "== (b, c) large pass: 1.25 ns, 3 active fibres, median of $repeat"
settings 1.25e-9,0,0,0 T
: > large.txt
for (( i = 0; i < repeat; i++ )); do
    clean_outputs
    /usr/bin/time -v "$tarvel" > console.txt 2> time.txt
    elapsed=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (k = 1; k <= n; k++) s = s * 60 + p[k]; print s }' time.txt)
    rss_kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' time.txt)
    born=$(stat -c %.9W FiberHarp-001.25ns.dat)
    last=$(stat -c %.9Y "${tables[@]}" | sort -g | tail -1)
    bytes=$(stat -c %s "${tables[@]}" | awk '{ s += $1 } END { printf "%.0f\n", s }')
    table_s=$(awk -v a="$born" -v b="$last" 'BEGIN { print (a > 0) ? b - a : "nan" }')
    echo "$elapsed $rss_kib $table_s $bytes" >> large.txt
done
grep -E "^ two\*\*n =|^ tbin_max =" console.txt | tail -2
elapsed=$(awk '{ print $1 }' large.txt | median)
rss_mib=$(awk '{ print $2 / 1024 }' large.txt | median)
table_s=$(awk '{ print $3 }' large.txt | median)
bytes=$(awk 'NR == 1 { print $4 }' large.txt)
t_dd=$(wall dd if=/dev/zero of=dd.out bs=1M count="$bytes" iflag=count_bytes status=none)
echo "whole process:         $elapsed s, peak resident $rss_mib MiB"
echo "before the tables:     $(awk -v a="$elapsed" -v b="$table_s" 'BEGIN { print a - b }') s (settings, binning with copy, spectra)"
echo "tables:                $bytes bytes in $table_s s ($(awk -v b="$bytes" -v t="$table_s" 'BEGIN { printf "%.0f", b / t / 1048576 }') MiB/s)"
echo "dd, same bytes:        $t_dd s; tables $(ratio "$table_s" "$t_dd") x dd"
clean_outputs
rm -f list.dat console.txt time.txt large.txt

if [[ ${GBENCH:-1} != 0 && -x $gbench ]]; then
    echo "== (d) tarvel_bench kernels beside their naive baselines"
    TARVEL_BENCH_LINES=$lines_total "$gbench" \
        --benchmark_filter='wc_l|naive_reader|bin_hits|harp_table|side_tables|write_rows|parse_crossing'
    clean_outputs
fi
if [[ $whole != 0 ]]; then whole_run; fi
echo "inputs kept in $data for the next run ($(du -sh "$data" | cut -f1)); remove the folder to free it"
