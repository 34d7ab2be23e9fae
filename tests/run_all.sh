#!/usr/bin/env bash
# Builds splinescan and runs every test:
#   1. the unit, command-line, valgrind and Python tests in a Release build
#      (g++); the Python tests also install the package with pip from a fresh
#      clone, and run it on a local Dask cluster and under Snakemake;
#   2. the same unit and command-line tests built with AddressSanitizer and
#      UndefinedBehaviorSanitizer;
#   3. the libFuzzer target (clang) for FUZZ_SECONDS seconds (default 60),
#      seeded from the golden cases and the examples.
# Installs the Debian packages it needs when they are missing (as root;
# otherwise it says which are missing).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}  # JOBS=N to share the machine
fuzz_seconds=${FUZZ_SECONDS:-60}
passed=0
failed=0
skipped=0
# The Python tests leave no __pycache__ in the source tree.
export PYTHONDONTWRITEBYTECODE=1

# Runs ctest on a build folder and adds its counts to the totals: ctest's
# "out of" total holds the tests that did not run (skipped or disabled),
# which it lists under "The following tests did not run:".
run_ctest() {
  local log
  log=$(mktemp)
  set +e
  ctest --test-dir "$1" -j "$jobs" --output-on-failure 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  set -e
  local line
  line=$(grep -E '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  local f t s
  f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
  s=$(grep -cE '^[[:space:]]+[0-9]+ - .* \((Skipped|Disabled)\)$' "$log" || true)
  rm -f "$log"
  passed=$((passed + t - f - s))
  failed=$((failed + f))
  skipped=$((skipped + s))
  return "$rc"
}

need=()
for pkg in cmake g++ libgtest-dev libbenchmark-dev nlohmann-json3-dev valgrind clang libclang-rt-14-dev groff \
           python3-numpy python3-scipy python3-pytest python3-jsonschema chromium \
           pybind11-dev python3-pybind11 python3-setuptools python3-venv python3-pip \
           python3-distributed snakemake git python3-websocket python3-matplotlib \
           python3-pandas python3-dask python3-xarray; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
  else
    echo "run_all: missing packages: ${need[*]} (install them with apt-get)" >&2
    exit 1
  fi
fi

# Every stage runs; the last line is the summary, and the status is 1 when
# anything failed.
echo "== Release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build build -j "$jobs"
run_ctest build || true

echo "== Install into a scratch prefix"
prefix=$(mktemp -d)
missing=()
cmake --install build --prefix "$prefix" >/dev/null
for f in bin/splinescan bin/splinescan-plot share/man/man1/splinescan.1 share/man/man1/splinescan-plot.1 \
         share/splinescan/python/splinescan/__init__.py share/splinescan/python/splinescan/_page/page.js; do
  [ -e "$prefix/$f" ] || missing+=("$f")
done
rm -rf "$prefix"
if [ ${#missing[@]} -eq 0 ]; then passed=$((passed + 1)); else echo "run_all: not installed: ${missing[*]}"; failed=$((failed + 1)); fi

echo "== Benchmarks (built, not run)"
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DSPLINESCAN_BENCH=ON >/dev/null
if cmake --build build-bench -j "$jobs" >/dev/null; then passed=$((passed + 1)); else echo "run_all: the benchmarks do not build"; failed=$((failed + 1)); fi

echo "== Sanitizer build (address, undefined) and tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DSPLINESCAN_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
run_ctest build-asan || true

echo "== Fuzzing for ${fuzz_seconds} s"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
      -DSPLINESCAN_SANITIZE=ON -DSPLINESCAN_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs"
rm -rf build-fuzz/seeds && mkdir -p build-fuzz/corpus
fuzz/make_corpus.sh build-fuzz/seeds
# A crash, a sanitizer report or an input that takes more than a second fails the run.
fuzz_log=$(mktemp)
if build-fuzz/fuzz/fuzz_splinescan -max_total_time="$fuzz_seconds" -timeout=1 -rss_limit_mb=2048 \
      -artifact_prefix="$PWD/build-fuzz/" "$PWD/build-fuzz/corpus" "$PWD/build-fuzz/seeds" >"$fuzz_log" 2>&1; then
  tail -n 2 "$fuzz_log"
  passed=$((passed + 1))
else
  tail -n 40 "$fuzz_log"
  echo "run_all: the fuzzer found a fault (input left in build-fuzz/)"
  failed=$((failed + 1))
fi
rm -f "$fuzz_log"

echo "== Source tree left clean"
left=$(find . -path ./build -prune -o -path './build-*' -prune -o -name __pycache__ -print)
if [ -z "$left" ]; then passed=$((passed + 1)); else echo "run_all: the tests left $left"; failed=$((failed + 1)); fi
echo "run_all: ${passed} passed, ${failed} failed, ${skipped} skipped"
[ "$failed" -eq 0 ]
