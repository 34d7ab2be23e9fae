#!/usr/bin/env bash
# Renders doc/evlplot-example.png, the picture of examples/peak.spl run with
# -e -i -a -h -v 3, and doc/peaks-example.png, the peak table of
# examples/spectrum.spl (--peaks --min-prominence 0.5), each drawn by
# splinescan-plot and photographed by headless chromium.
# Usage: plot/make_example_png.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
root=$PWD
run=$(mktemp -d)
profile=$(mktemp -d)
trap 'rm -rf "$run" "$profile"' EXIT
ln -s "$root/examples" "$run/examples"
sandbox=()
[ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
# picture PNG ARGS...: the run with ARGS in the run folder, its picture, its photograph.
picture() {
    local png=$1
    shift
    rm -f "$run"/evl* "$run/summary.json"
    # From inside the run folder the summary names the input as examples/NAME.
    (cd "$run" && "$root/$build/driver/splinescan" --json summary.json "$@" >/dev/null)
    "$root/$build/plot/splinescan-plot" "$run"
    chromium --headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update \
      --disable-sync --user-data-dir="$profile" "${sandbox[@]}" --screenshot="$root/doc/$png" \
      --window-size=1000,700 "file://$run/evlplot.svg" 2>/dev/null
    ls -l "doc/$png"
}
picture evlplot-example.png -e -i -a -h -v 3 examples/peak.spl
picture peaks-example.png --peaks --min-prominence 0.5 examples/spectrum.spl
