#!/usr/bin/env bash
# Measures splinescan against its reference programs and against itself on
# one thread, side by side: every comparison alternates its configurations,
# RUNS rounds (default 5), and reports medians and the ratio of the medians.
# Then checks that the outputs are byte for byte those of one thread and of
# the plain reference, and prints a table of the targets.
#
#   bench/run.sh                 # everything, about 10 minutes on 15 cores
#   RUNS=7 bench/run.sh          # more rounds
#   OLD=../old/build-bench/driver/splinescan bench/run.sh
#                                # also the tool on one thread against an
#                                # older build of it, in the same rounds
#
# Builds in build-bench/ (Release, -DSPLINESCAN_BENCH=ON); inputs and outputs
# go to build-bench/runs/.  evlres is a symbolic link to /dev/null for the
# timed runs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
runs=${RUNS:-5}

command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (apt-get install -y time)" >&2; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSPLINESCAN_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j 8 --target benchmarks >/dev/null
# The Python engine, where pybind11 is found (Spline.table on threads).
python_engine=no
if cmake --build "$build" -j 8 --target _engine python_package >/dev/null 2>&1; then python_engine=yes; fi
old=${OLD:-}

tool=$build/driver/splinescan
plain=$build/bench/bench_plain
floor=$build/bench/bench_floor
floor16=$build/bench/bench_floor_g16
fscanf=$build/bench/bench_fscanf
mk=$build/bench/make_inputs
work=$build/runs
mkdir -p "$work"
cd "$work"

ncpu=$(nproc)
last=$((ncpu - 1))
echo "machine: $ncpu processors, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'); $runs rounds per comparison"

# ---- inputs ---------------------------------------------------------------
for k in 2 4 8 16; do [ -s s$k.spl ] || "$mk" spline $k 100 1 > s$k.spl; done
[ -s f1000.spl ] || "$mk" spline 4 1000 5 > f1000.spl
[ -s wave.spl ] || "$mk" wave 4 100000 > wave.spl
for l in 100000 1000000 2000000; do [ -s big$l.spl ] || "$mk" spline 4 $l 9 > big$l.spl; done
# The abscissae of the -x grid below, so that -f and -x make the same rows.
[ -s xs1e7.txt ] || "$mk" grid 10000001 0 1e-5 > xs1e7.txt

grid=(-x 0 100 1e-5)   # 10^7 + 1 points over the 100 pieces
ln -sf /dev/null evlres

# ---- timing ---------------------------------------------------------------
# ms CMD...: wall time of one run in milliseconds, output dropped.
ms() {
    local s e
    s=$(date +%s%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s%N)
    echo $(((e - s) / 1000000))
}

median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# group NAME "CMD1" "CMD2" ...: runs the commands in turn, RUNS rounds, and
# sets MED[NAME.i] to the median of command i (1-based).
declare -A MED
group() {
    local name=$1
    shift
    local n=$#
    local -a times
    local r i cmd
    for ((i = 1; i <= n; ++i)); do times[i]=""; done
    for ((r = 1; r <= runs; ++r)); do
        i=0
        for cmd in "$@"; do
            i=$((i + 1))
            times[i]="${times[i]} $(eval "ms $cmd")"
        done
    done
    i=0
    for cmd in "$@"; do
        i=$((i + 1))
        MED[$name.$i]=$(echo "${times[i]}" | median)
        printf '  %-58s median %7s ms   (runs:%s)\n' "$cmd" "${MED[$name.$i]}" "${times[i]}"
    done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}'; }
# verdict VALUE OP LIMIT: "met" or "NOT met"
verdict() { awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN {ok = (op == "<=") ? v <= l : v >= l; print ok ? "met" : "NOT met"}'; }

rss_kb() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }

declare -a TABLE
row() { TABLE+=("$(printf '| %-44s | %-30s | %-9s | %-8s |' "$1" "$2" "$3" "$4")"); }

# ---- target 1: one thread against the references ---------------------------
echo
echo "== 1. one thread (--threads 1), -x grid of 10^7 points, 100 pieces, evlres -> /dev/null"
# Two floors: the rows formatted with to_chars (bench_floor), and with the
# table's own %.16g writer (bench_floor_g16), which the tool uses.
# With OLD, the older build runs in the same rounds, last of each round.
for k in 2 4 8 16; do
    echo " order $k:"
    cmds=("$tool --threads 1 ${grid[*]} s$k.spl" "$floor s$k.spl 0 100 1e-5 /dev/null" "$floor16 s$k.spl 0 100 1e-5 /dev/null")
    [ $k = 4 ] && cmds+=("$plain s$k.spl 0 100 1e-5 /dev/null")
    [ -n "$old" ] && cmds+=("$old --threads 1 ${grid[*]} s$k.spl")
    group t1.$k "${cmds[@]}"
    if [ $k = 4 ]; then
        r=$(ratio "${MED[t1.$k.4]}" "${MED[t1.$k.1]}")
        echo "  plain / tool = $r"
        row "1. order 4: plain / tool" "$r (>= 3.5)" "$(verdict "$r" ">=" 3.5)" ""
    fi
    r=$(ratio "${MED[t1.$k.1]}" "${MED[t1.$k.2]}")
    r16=$(ratio "${MED[t1.$k.1]}" "${MED[t1.$k.3]}")
    limit=1.10
    [ $k -ge 8 ] && limit=1.20
    echo "  tool / to_chars floor = $r; tool / g16 floor = $r16"
    row "1. order $k: tool / to_chars floor" "$r (<= $limit)" "$(verdict "$r" "<=" $limit)" ""
    row "1. order $k: tool / g16 floor" "$r16 (<= 1.10)" "$(verdict "$r16" "<=" 1.10)" ""
    if [ -n "$old" ]; then
        ro=$(ratio "${MED[t1.$k.1]}" "${MED[t1.$k.${#cmds[@]}]}")
        olimit=""
        case $k in 4) olimit=0.97 ;; 8 | 16) olimit=0.80 ;; esac
        echo "  tool / OLD = $ro"
        if [ -n "$olimit" ]; then
            row "1. order $k: tool / OLD, one thread" "$ro (<= $olimit)" "$(verdict "$ro" "<=" $olimit)" ""
        else
            row "1. order $k: tool / OLD, one thread" "$ro" "" "info"
        fi
    fi
done

# ---- target 2: all processors -------------------------------------------------
echo
echo "== 2. several processors (default threads: the affinity mask), same runs"
cpus4=$((ncpu >= 4 ? 3 : last))
for k in 4 16; do
    echo " order $k:"
    group mt.$k "$tool --threads 1 ${grid[*]} s$k.spl" "taskset -c 0,1 $tool ${grid[*]} s$k.spl" \
        "taskset -c 0-$cpus4 $tool ${grid[*]} s$k.spl" "$tool ${grid[*]} s$k.spl"
    r2=$(ratio "${MED[mt.$k.1]}" "${MED[mt.$k.2]}")
    r4=$(ratio "${MED[mt.$k.1]}" "${MED[mt.$k.3]}")
    rn=$(ratio "${MED[mt.$k.1]}" "${MED[mt.$k.4]}")
    echo "  speed-up: 2 processors $r2, $((cpus4 + 1)) processors $r4, $ncpu processors $rn"
    row "2. order $k, 2 processors" "$r2 (>= 1.7)" "$(verdict "$r2" ">=" 1.7)" ""
    row "2. order $k, $((cpus4 + 1)) processors" "$r4 (>= 3)" "$(verdict "$r4" ">=" 3)" ""
    row "2. order $k, $ncpu processors" "$rn (>= 3)" "$(verdict "$rn" ">=" 3)" ""
done
# The thread counts below all processors at order 4: the run on every
# processor is to be no slower than the best of them.
if [ "$ncpu" -ge 4 ]; then
    counts=()
    for t in 8 10 12; do [ $t -lt "$ncpu" ] && counts+=("$t"); done
    for t in $((ncpu - 2)) $((ncpu - 1)); do [ $t -ge 2 ] && [[ " ${counts[*]} " != *" $t "* ]] && counts+=("$t"); done
    cmds=()
    for t in "${counts[@]}" "$ncpu"; do cmds+=("$tool --threads $t ${grid[*]} s4.spl"); done
    echo " order 4, thread counts ${counts[*]} and $ncpu:"
    group tc "${cmds[@]}"
    best=""
    for ((i = 1; i <= ${#counts[@]}; ++i)); do
        v=${MED[tc.$i]}
        if [ -z "$best" ] || [ "$v" -lt "$best" ]; then best=$v; fi
    done
    rt=$(ratio "${MED[tc.$((${#counts[@]} + 1))]}" "$best")
    echo "  $ncpu threads / the best below = $rt"
    row "2. order 4, $ncpu threads / best of ${counts[*]}" "$rt (<= 1.00)" "$(verdict "$rt" "<=" 1.00)" ""
fi
# The default thread count: N - 1, N and N + 1 threads on N processors.
echo " order 4, N - 1, N and N + 1 threads on N processors (taskset):"
for p in 2 4 8 "$ncpu"; do
    [ "$p" -le "$ncpu" ] || continue
    group tp.$p "taskset -c 0-$((p - 1)) $tool --threads $((p - 1)) ${grid[*]} s4.spl" \
        "taskset -c 0-$((p - 1)) $tool --threads $p ${grid[*]} s4.spl" \
        "taskset -c 0-$((p - 1)) $tool --threads $((p + 1)) ${grid[*]} s4.spl"
    echo "  $p processors: $((p - 1)) / $p / $((p + 1)) threads: ${MED[tp.$p.1]} / ${MED[tp.$p.2]} / ${MED[tp.$p.3]} ms"
done

small=$(rss_kb "$tool" -x 0 100 1e-2 s16.spl)
large=$(rss_kb "$tool" "${grid[@]}" s16.spl)
d=$(((large - small) / 1024))
echo " peak RSS, order 16, default threads: 10^4 points $small kB, 10^7 points $large kB"
row "2. peak RSS 10^7 - 10^4 points (order 16)" "$d MiB (<= 64)" "$(verdict $d "<=" 64)" ""

echo " Fourier table, 10^5 rows, 1000 pieces:"
four=(-F -0.5 9999.5 0.1)
group four "taskset -c 0,1 $tool --threads 1 ${four[*]} f1000.spl" "taskset -c 0,1 $tool ${four[*]} f1000.spl"
r=$(ratio "${MED[four.1]}" "${MED[four.2]}")
echo "  speed-up on 2 processors: $r"
row "2. Fourier 10^5 rows, 2 processors" "$r (>= 1.7)" "$(verdict "$r" ">=" 1.7)" ""

# ---- target 3: reading ----------------------------------------------------------
echo
echo "== 3. reading: a 10^6-piece spline against a program that only fscanfs its numbers; -f with 10^7 abscissae against -x"
group read "$fscanf big1000000.spl" "$tool --threads 1 big1000000.spl" \
    "$tool --threads 1 -f xs1e7.txt s4.spl" "$tool --threads 1 -x 0 100 1e-5 s4.spl"
# Reading alone, the block reader against the fscanf reader it replaced (Google Benchmark, medians of 5).
csv=$("$build/bench/bench_reader" --benchmark_filter='ReadSpline_(Fscanf|Reader)/1000000$' --benchmark_repetitions="$runs" \
      --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null | grep median)
old_ms=$(grep Fscanf <<<"$csv" | cut -d, -f3)
new_ms=$(grep Reader <<<"$csv" | cut -d, -f3)
echo "  reading alone (bench_reader): fscanf reader $old_ms ms, block reader $new_ms ms"
rr=$(ratio "$old_ms" "$new_ms")
rw=$(ratio "${MED[read.2]}" "${MED[read.1]}")
rf=$(ratio "${MED[read.3]}" "${MED[read.4]}")
echo "  fscanf reader / block reader = $rr; whole run (default grid) / fscanf only = $rw; -f / -x = $rf"
row "3. reading 10^6 pieces: fscanf / block reader" "$rr (>= 3)" "$(verdict "$rr" ">=" 3)" ""
row "3. whole run 10^6 pieces / fscanf only" "$rw (<= 0.6)" "$(verdict "$rw" "<=" 0.6)" ""
row "3. -f / -x (10^7 abscissae)" "$rf (<= 1.1)" "$(verdict "$rf" "<=" 1.1)" ""

# ---- target 4: large splines ------------------------------------------------------
echo
echo "== 4. large splines, order 4, default grid"
# The 10^5-piece run takes some 25 ms, a few of them starting the process:
# three times the rounds for these short runs.
rounds=$runs
runs=$((3 * rounds))
group big "$tool big100000.spl" "$tool big1000000.spl" "$tool big2000000.spl"
runs=$rounds
per=()
i=0
for l in 100000 1000000 2000000; do
    i=$((i + 1))
    per+=("$(awk -v t="${MED[big.$i]}" -v l=$l 'BEGIN {printf "%.3f", t * 1000 / l}')")
done
echo "  time per piece: ${per[0]} / ${per[1]} / ${per[2]} us"
spread=$(printf '%s\n' "${per[@]}" | sort -n | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.2f", hi / lo}')
row "4. time per piece, max / min" "$spread (<= 1.5)" "$(verdict "$spread" "<=" 1.5)" ""
r1=$(rss_kb "$tool" big100000.spl)
r2=$(rss_kb "$tool" big1000000.spl)
r3=$(rss_kb "$tool" big2000000.spl)
echo "  peak RSS: $r1 / $r2 / $r3 kB"
# Linear: the cost per piece between 10^5 and 10^6 and between 10^6 and 2*10^6 agree.
lin=$(awk -v a="$r1" -v b="$r2" -v c="$r3" 'BEGIN {s1 = (b - a) / 900000; s2 = (c - b) / 1000000; printf "%.2f", (s1 > s2) ? s1 / s2 : s2 / s1}')
row "4. peak RSS linear (slope ratio)" "$lin (<= 1.25)" "$(verdict "$lin" "<=" 1.25)" ""

# ---- target 5: events -------------------------------------------------------------
echo
echo "== 5. events: 10^5 extrema on a 10^7-point grid, -e -i against none"
wgrid=(-x 0 100000 0.01)
group ev "$tool --threads 1 ${wgrid[*]} wave.spl" "$tool --threads 1 ${wgrid[*]} -e -i wave.spl" \
    "$tool ${wgrid[*]} wave.spl" "$tool ${wgrid[*]} -e -i wave.spl"
r1=$(ratio "${MED[ev.2]}" "${MED[ev.1]}")
rn=$(ratio "${MED[ev.4]}" "${MED[ev.3]}")
events=$("$tool" --threads 1 -x 0 100000 0.01 -e -i wave.spl | wc -l)
echo "  report lines: $events; cost at one thread $r1, at default threads $rn"
row "5. -e -i / none, one thread" "$r1 (<= 1.1)" "$(verdict "$r1" "<=" 1.1)" ""
row "5. -e -i / none, default threads" "$rn (<= 1.3)" "$(verdict "$rn" "<=" 1.3)" ""

# ---- target 6: every event by algebra -----------------------------------------------
echo
echo "== 6. --exact -e -i -v on 10^6 pieces of order 4, one thread, against no detector"
[ -s big1000000.spl ] || "$mk" spline 4 1000000 9 > big1000000.spl
group exact "$tool --threads 1 big1000000.spl" "$tool --threads 1 --exact -e -i -v 0.1 big1000000.spl"
rx=$(ratio "${MED[exact.2]}" "${MED[exact.1]}")
events=$("$tool" --threads 1 --exact -e -i -v 0.1 big1000000.spl | wc -l)
echo "  report lines: $events; --exact -e -i -v / none: $rx"
row "6. --exact -e -i -v / none, 10^6 pieces" "$rx (<= 3)" "$(verdict "$rx" "<=" 3)" "$events lines"

# ---- target 7: the peak table -------------------------------------------------------
echo
echo "== 7. --peaks on 10^5 pieces with 10^4 peaks against --exact -e"
[ -s peaks.spl ] || "$mk" peaks 4 100000 3 > peaks.spl
group peaks "$tool --threads 1 --exact -e peaks.spl" "$tool --threads 1 --peaks peaks.spl"
rp=$(ratio "${MED[peaks.2]}" "${MED[peaks.1]}")
npeaks=$("$tool" --threads 1 --peaks peaks.spl | wc -l)
echo "  peaks: $npeaks; --peaks / --exact -e: $rp"
row "7. --peaks / --exact -e, 10^4 peaks" "$rp (<= 1.5)" "$(verdict "$rp" "<=" 1.5)" "$npeaks peaks"

# ---- target 8: the split of overlapping peaks -------------------------------------
echo
echo "== 8. --peaks (--split drop) against --split bases, and on 10^5 equal peaks against --exact -e"
group split "$tool --peaks --split bases peaks.spl" "$tool --peaks peaks.spl"
rs=$(ratio "${MED[split.2]}" "${MED[split.1]}")
echo "  --peaks / --peaks --split bases: $rs"
row "8. --peaks / --split bases, 10^4 peaks" "$rs (<= 1.5)" "$(verdict "$rs" "<=" 1.5)" ""
for curve in wave comb; do
    [ -s $curve.spl ] || "$mk" $curve 4 200000 > $curve.spl
    group eq$curve "$tool --exact -e $curve.spl" "$tool --peaks $curve.spl"
    re=$(ratio "${MED[eq$curve.2]}" "${MED[eq$curve.1]}")
    echo "  $curve: --peaks / --exact -e: $re"
    row "8. --peaks / --exact -e, 10^5 equal ($curve)" "$re (<= 2)" "$(verdict "$re" "<=" 2)" ""
done

# ---- target 9: the extras of the peak table, and the dip table ---------------------
echo
echo "== 9. --peaks with --shoulders --moments --merit, and with --dips too, against --peaks alone (10^4 peaks)"
extras="--shoulders --moments --merit"
group extras "$tool --peaks peaks.spl" "$tool --peaks $extras peaks.spl" "$tool --peaks --dips $extras peaks.spl"
rx9=$(ratio "${MED[extras.2]}" "${MED[extras.1]}")
rd9=$(ratio "${MED[extras.3]}" "${MED[extras.1]}")
echo "  --peaks $extras / --peaks: $rx9; with --dips: $rd9"
row "9. --peaks + extras / --peaks, 10^4 peaks" "$rx9 (<= 1.3)" "$(verdict "$rx9" "<=" 1.3)" ""
row "9. --peaks --dips + extras / --peaks" "$rd9" "" "two tables"
group extras1 "$tool --threads 1 --peaks peaks.spl" "$tool --threads 1 --peaks $extras peaks.spl" \
    "$tool --dips $extras peaks.spl"
r19=$(ratio "${MED[extras1.2]}" "${MED[extras1.1]}")
rdp9=$(ratio "${MED[extras1.3]}" "${MED[extras.1]}")
echo "  one thread: $r19; --dips $extras / --peaks: $rdp9"
row "9. the same, --threads 1" "$r19 (<= 1.3)" "$(verdict "$r19" "<=" 1.3)" ""
row "9. --dips + extras / --peaks" "$rdp9" "" "one table each"
# Paired, as bench/README.md quotes it:
#   farm-bench -n 21 --warmup 2 --vs "sh -c '$tool --peaks peaks.spl > /dev/null'" \
#       -- sh -c "$tool --peaks $extras peaks.spl > /dev/null"

# ---- target 10: Spline.table on threads ----------------------------------------------
if [ $python_engine = yes ]; then
    echo
    echo "== 10. Spline.table of 10^7 points, order 4, 4 threads against one"
    line=$(PYTHONPATH="$build/python" /usr/bin/python3 "$root/bench/python_bench.py" --table-threads --rounds "$runs")
    echo "  $line"
    rp=$(sed -n 's/.*ratio \([0-9.]*\).*/\1/p' <<<"$line")
    row "10. Spline.table 10^7 points, 4 threads / one" "$rp (>= 2.5)" "$(verdict "$rp" ">=" 2.5)" ""
fi

# ---- target 11: the peak table's memory ----------------------------------------------
echo
echo "== 11. peak RSS per piece, 2 * 10^6 pieces of order 4: --peaks against the table pass"
rt=$(rss_kb "$tool" big2000000.spl)
rp=$(rss_kb "$tool" --peaks big2000000.spl)
bt=$(awk -v r="$rt" 'BEGIN {printf "%.0f", r * 1024 / 2000000}')
bp=$(awk -v r="$rp" 'BEGIN {printf "%.0f", r * 1024 / 2000000}')
echo "  table pass $rt kB ($bt bytes a piece), --peaks $rp kB ($bp bytes a piece)"
row "11. --peaks / table pass, bytes a piece" "$bp / $bt (<= 1)" "$(verdict "$bp" "<=" "$bt")" ""

# ---- byte identity ----------------------------------------------------------------
echo
echo "== outputs byte for byte: each configuration against --threads 1 and against plain"
rm -f evlres
ident=ok
check() {  # check NAME: compare the files of the run just made with ref/
    local f
    for f in evlres evlsum evlfour; do
        if ! cmp -s "$f" "ref/$f"; then
            echo "  DIFFERS: $1: $f"
            ident=differs
        fi
    done
}
mkdir -p ref
cgrid=(-x 0 100 4.99e-4)   # 200 401 points: ends inside a block
for k in 2 4 8 16; do
    "$tool" --threads 1 "${cgrid[@]}" -e -i s$k.spl > ref/out
    mv evlres evlsum evlfour ref/
    "$plain" s$k.spl 0 100 4.99e-4 plain.out
    cmp -s plain.out ref/evlres || { echo "  DIFFERS: order $k: plain reference"; ident=differs; }
    "$floor" s$k.spl 0 100 4.99e-4 floor.out
    "$floor16" s$k.spl 0 100 4.99e-4 floor16.out
    cmp -s floor.out floor16.out || { echo "  DIFFERS: order $k: the two floors"; ident=differs; }
    for t in 2 3 8 default; do
        if [ $t = default ]; then "$tool" "${cgrid[@]}" -e -i s$k.spl > out; else "$tool" --threads $t "${cgrid[@]}" -e -i s$k.spl > out; fi
        cmp -s out ref/out || { echo "  DIFFERS: order $k, threads $t: standard output"; ident=differs; }
        check "order $k, threads $t"
    done
    echo "  order $k: $(wc -l < ref/evlres) rows compared"
done
# The abscissa file of the -x grid gives the rows of the -x grid.
"$mk" grid 200401 0 4.99e-4 > xs_c.txt
"$tool" --threads 1 "${cgrid[@]}" s4.spl > /dev/null
mv evlres ref/evlres.x
"$tool" --threads 1 -f xs_c.txt s4.spl > /dev/null
cmp -s evlres ref/evlres.x || { echo "  DIFFERS: -f with the abscissae of the -x grid"; ident=differs; }
echo "  -f against -x: $(wc -l < evlres) rows compared"
"$tool" --threads 1 -e -i -h -a "${four[@]}" f1000.spl > ref/out
mv evlres evlsum evlfour ref/
for t in 2 8 default; do
    if [ $t = default ]; then "$tool" -e -i -h -a "${four[@]}" f1000.spl > out; else "$tool" --threads $t -e -i -h -a "${four[@]}" f1000.spl > out; fi
    cmp -s out ref/out || { echo "  DIFFERS: Fourier, threads $t: standard output"; ident=differs; }
    check "Fourier, threads $t"
done
echo "  Fourier: $(wc -l < ref/evlfour) rows compared"
ln -sf /dev/null evlres   # 10^7 rows: the reports alone are compared
"$tool" --threads 1 "${wgrid[@]}" -e -i wave.spl > ref/out
for t in 2 default; do
    if [ $t = default ]; then "$tool" "${wgrid[@]}" -e -i wave.spl > out; else "$tool" --threads $t "${wgrid[@]}" -e -i wave.spl > out; fi
    cmp -s out ref/out || { echo "  DIFFERS: events, threads $t"; ident=differs; }
done
row "outputs identical (threads 1, 2, 3, 8, all; plain; -f; floors)" "$ident" "$([ $ident = ok ] && echo met || echo NOT met)" ""
rm -f plain.out floor.out floor16.out

# ---- table -------------------------------------------------------------------------
echo
echo "| target                                       | measured (limit)               | status    | note     |"
echo "|----------------------------------------------|--------------------------------|-----------|----------|"
printf '%s\n' "${TABLE[@]}"
