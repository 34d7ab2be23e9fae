#!/usr/bin/env bash
# Renders doc/evlplot-example.png: the picture of examples/peak.spl run with
# -e -i -a -h -v 3, drawn by splinescan-plot and photographed by headless chromium.
# Usage: plot/make_example_png.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
root=$PWD
run=$(mktemp -d)
profile=$(mktemp -d)
trap 'rm -rf "$run" "$profile"' EXIT
ln -s "$root/examples" "$run/examples"
# From inside the run folder the summary names the input as examples/peak.spl.
(cd "$run" && "$root/$build/driver/splinescan" --json summary.json -e -i -a -h -v 3 examples/peak.spl >/dev/null)
"$root/$build/plot/splinescan-plot" "$run"
sandbox=()
[ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
chromium --headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update \
  --disable-sync --user-data-dir="$profile" "${sandbox[@]}" --screenshot="$root/doc/evlplot-example.png" \
  --window-size=1000,700 "file://$run/evlplot.svg" 2>/dev/null
ls -l doc/evlplot-example.png
