#!/bin/sh
# Runs splinescan over a folder of splines side by side (xargs -P 4, each run
# with its own --output-dir and --json summary), as doc/batch.md
# shows, and checks that every folder holds the same bytes as a run made
# alone:
#   1. batch: find -print0 | xargs -0 -P 4, default thread count;
#   2. alone: the same command line, one run at a time, in a tree of its own
#      (so the input path every run sees is the same text);
#      evlres, evlsum, evlfour and summary.json must be equal (cmp);
#   3. plain: inside the folder, without --output-dir and --json and with
#      --threads 1; evlres, evlsum and evlfour must be equal (cmp).
# Some names hold blanks.  Usage: tests/batch_test.sh SPLINESCAN
# Exits 0 when every file is equal.  Set SPLINESCAN_KEEP=1 to keep the
# scratch folder.
set -u
if [ $# -ne 1 ]; then
  echo "usage: $0 SPLINESCAN" >&2
  exit 2
fi
case $1 in
  /*) SPLINESCAN=$1 ;;
  *) SPLINESCAN=$PWD/$1 ;;
esac
# Every spline spans 0..8; a fine grid gives the threads rows to share.
FLAGS='-h -i -a -v 2 -F 0.05 1 0.05 -x 0 8 0.0002'
export SPLINESCAN FLAGS

scratch=$(mktemp -d "${TMPDIR:-/tmp}/batch_test.XXXXXX") || exit 1
cd "$scratch" || exit 1
failures=0
fail() {
  echo "batch_test: FAIL: $*"
  failures=$((failures + 1))
}

# Six splines on 0..8: four with a peak (-h finds half-width points), a ramp
# with no maximum, and a quadratic with two bumps.
mkdir spectra
printf '4 8\n0 1 2 3 4 5 6 7 8\n1 1 1.2 2 6 9 6 2 1.2 1 1\n' > "spectra/peak one.spl"
printf '4 8\n0 1 2 3 4 5 6 7 8\n0.5 0.5 0.5 0.6 1 14 1 0.6 0.5 0.5 0.5\n' > spectra/narrow.spl
printf '4 8\n0 1 2 3 4 5 6 7 8\n2 2 5 9 5 2 4 7 4 2 2\n' > "spectra/two peaks.spl"
printf '2 4\n0 2 4 6 8\n0 1 2 3 4\n' > spectra/ramp.spl
printf '3 4\n0 2 4 6 8\n1 3 0.5 3 1 1\n' > "spectra/quadratic bumps.spl"
# 64 pieces of a Gaussian-like peak over a sloping background.
awk 'BEGIN {
  l = 64; printf "4 %d\n", l
  for (i = 0; i <= l; i++) printf "%.6f%s", 8 * i / l, (i < l ? " " : "\n")
  for (i = 0; i < l + 3; i++) { x = 8 * (i - 1) / (l + 1); printf "%.6f%s", 0.1 * x + 5 * exp(-(x - 3.3) ^ 2), (i < l + 2 ? " " : "\n") }
}' > spectra/fine.spl

# 1. Side by side.  Each run creates its own folder; their parent must exist.
mkdir out
find spectra -name '*.spl' -print0 |
  xargs -0 -n 1 -P 4 sh -c \
    '"$SPLINESCAN" $FLAGS --output-dir "out/$(basename "$1" .spl)" --json summary.json "$1" > /dev/null' sh ||
  fail "the batch run (xargs status $?)"

# 2. Alone, the same command line in a tree of its own.
mkdir alone alone/out && ln -s ../spectra alone/spectra
for spline in spectra/*.spl; do
  name=$(basename "$spline" .spl)
  (cd alone && "$SPLINESCAN" $FLAGS --output-dir "out/$name" --json summary.json "$spline" > /dev/null) ||
    fail "$name: the run alone (status $?)"
  for file in evlres evlsum evlfour summary.json; do
    cmp "out/$name/$file" "alone/out/$name/$file" || fail "$name: $file of the batch differs from the run alone"
  done
done

# 3. Inside the folder, one thread, the files in the working directory.
for spline in spectra/*.spl; do
  name=$(basename "$spline" .spl)
  mkdir -p "plain/$name"
  (cd "plain/$name" && "$SPLINESCAN" $FLAGS --threads 1 "../../$spline" > /dev/null) ||
    fail "$name: the run inside the folder (status $?)"
  for file in evlres evlsum evlfour; do
    cmp "out/$name/$file" "plain/$name/$file" || fail "$name: $file of the batch differs from the run inside the folder"
  done
done

# The comparisons are only worth something when the files hold results.
for spline in spectra/*.spl; do
  name=$(basename "$spline" .spl)
  rows=0
  [ -f "out/$name/evlres" ] && rows=$(wc -l < "out/$name/evlres")
  [ "$rows" -eq 40001 ] || fail "$name: evlres has $rows rows, not 40001"
  [ -s "out/$name/evlfour" ] || fail "$name: evlfour is empty"
  [ -s "out/$name/summary.json" ] || fail "$name: summary.json is empty"
done
for name in "peak one" narrow "two peaks" fine; do
  grep -q '1/2w.pt' "out/$name/evlsum" || fail "$name: no half-width point in evlsum"
done
grep -q 'half-height points cannot be determined' out/ramp/evlsum || fail "ramp: no line that the half height cannot be found"

cd / || exit 1
if [ $failures -ne 0 ]; then
  echo "batch_test: $failures failures; files kept in $scratch"
  exit 1
fi
if [ "${SPLINESCAN_KEEP:-}" = 1 ]; then
  echo "batch_test: files kept in $scratch"
else
  rm -rf "$scratch"
fi
echo "batch_test: 6 splines, batch of 4 side by side equals the runs alone"
exit 0
