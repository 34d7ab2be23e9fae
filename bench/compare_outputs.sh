#!/usr/bin/env bash
# Runs two builds of splinescan on the same set of runs and compares every
# output byte for byte: standard output, standard error, the exit status,
# evlres, evlsum, evlfour and the JSON summary.  The runs: orders 2 to 8,
# random splines and a wave, every report (-e -i -v -a -h -F), a few grids,
# the events by algebra (--exact), --threads 1 and 4.
#
#   bench/compare_outputs.sh OLD_SPLINESCAN NEW_SPLINESCAN MAKE_INPUTS [WORKDIR]
#
# Prints one line per run that differs and a count; exits 1 when any differs.
set -euo pipefail

old=$1 new=$2 mk=$3
work=${4:-$(mktemp -d)}
mkdir -p "$work/in" "$work/old" "$work/new"
cd "$work"

for k in 2 3 4 5 6 7 8; do
    [ -s in/s$k.spl ] || "$mk" spline $k 300 $k > in/s$k.spl
    [ -s in/w$k.spl ] || "$mk" wave $k 2000 > in/w$k.spl
done

# Reports of every kind, with Fourier rows whose values span many decades.
reports=(
    "-e -i"
    "-e -i -v 0.1 -a"
    "-h -a -F -2 30 0.37"
    "-e -i -v -0.25 -h -F 0 5 0.001"
    "-v 0 -i"
)
grids=(
    ""
    "-x 0 300 4.99e-3"
    "-x 17.25 123.5 1e-4"
)

runs=0 differ=0
one() {  # one NAME ARGS...: the same run with both builds, compared
    local name=$1
    shift
    local side exe
    for side in old new; do
        exe=$old
        [ $side = new ] && exe=$new
        rm -rf "$side/run" && mkdir "$side/run"
        (cd "$side/run" && set +e && "$exe" --json summary.json "$@" > stdout 2> stderr; echo $? > status) || true
        sed -i "s|$exe|SPLINESCAN|g" "$side/run/stderr"
    done
    runs=$((runs + 1))
    local f bad=""
    for f in stdout stderr status evlres evlsum evlfour summary.json; do
        if [ -e old/run/$f ] || [ -e new/run/$f ]; then
            cmp -s old/run/$f new/run/$f || bad="$bad $f"
        fi
    done
    if [ -n "$bad" ]; then
        echo "DIFFERS: $name:$bad"
        differ=$((differ + 1))
    fi
}

for k in 2 3 4 5 6 7 8; do
    for input in in/s$k.spl in/w$k.spl; do
        for r in "${reports[@]}"; do
            for g in "${grids[@]}"; do
                for t in 1 4; do
                    # shellcheck disable=SC2086
                    one "$input $r $g --threads $t" --threads $t $r $g "$work/$input"
                done
            done
            # shellcheck disable=SC2086
            one "$input $r --exact --threads 4" --threads 4 --exact $r "$work/$input"
        done
    done
done
echo "compare_outputs: $runs runs, $differ differ"
[ $differ = 0 ]
