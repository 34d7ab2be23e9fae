#!/usr/bin/env bash
# Renders doc/evlplot-example.png, the picture of examples/peak.spl run with
# -e -i -a -h -v 3, doc/peaks-example.png, the peak table of
# examples/spectrum.spl (--peaks --min-prominence 0.5), each drawn by
# splinescan-plot, and doc/page-example.png, the HTML page of
# examples/spectrum.spl (--peaks --min-prominence 0.5 -e), each photographed
# by headless chromium.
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
# picture PNG SIZE OUTPUT ARGS...: the run with ARGS in the run folder, its picture or page, its photograph.
picture() {
    local png=$1 size=$2 out=$3
    shift 3
    rm -f "$run"/evl* "$run/summary.json" "$run/$out"
    # From inside the run folder the summary names the input as examples/NAME.
    (cd "$run" && "$root/$build/driver/splinescan" --json summary.json "$@" >/dev/null)
    (cd "$run" && "$root/$build/plot/splinescan-plot" -o "$out")
    chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
      --disable-component-update --disable-sync --user-data-dir="$profile" "${sandbox[@]}" \
      --screenshot="$root/doc/$png" --window-size="$size" "file://$run/$out" 2>/dev/null
    ls -l "doc/$png"
}
picture evlplot-example.png 1000,700 evlplot.svg -e -i -a -h -v 3 examples/peak.spl
picture peaks-example.png 1000,700 evlplot.svg --peaks --min-prominence 0.5 examples/spectrum.spl
picture page-example.png 1200,860 page.html --peaks --min-prominence 0.5 -e examples/spectrum.spl
