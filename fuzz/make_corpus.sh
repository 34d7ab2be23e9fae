#!/usr/bin/env bash
# Seeds the fuzz corpus (folder $1) from the golden test cases and the examples:
# line 1 the arguments, then the spline, then a form feed and the abscissae.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$1"
mkdir -p "$out"
cases="$root/tests/cases"
for dir in "$cases"/*/*/; do
  [ -d "$dir/expected" ] || continue
  name=$(basename "$dir")
  args=$(tr '\n' ' ' < "$dir/args" 2>/dev/null || true)
  spline=""
  [ -f "$dir/stdin" ] && spline=$(cat "$dir/stdin")
  # The case's input files by the name the run sees: its own files/ and the
  # shared fixtures it names (NAME or "NAME as TARGET"), in the order of the names.
  declare -A source=()
  for f in "$dir"/files/*; do
    [ -f "$f" ] && source[$(basename "$f")]=$f
  done
  if [ -f "$dir/fixtures" ]; then
    while read -r fixture as target; do
      [ -n "$fixture" ] && source[${target:-$fixture}]="$cases/fixtures/$fixture"
    done < "$dir/fixtures"
  fi
  for target in $(printf '%s\n' "${!source[@]}" | LC_ALL=C sort); do
    case "$target" in
      xs) ;;
      *) spline=$(cat "${source[$target]}"); args=${args//$target/spl} ;;
    esac
  done
  unset source
  xs=""
  [ -f "$dir/files/xs" ] && xs=$(cat "$dir/files/xs")
  printf '%s\n%s\n\f%s\n' "$args" "$spline" "$xs" > "$out/$name"
done
printf -- '-e -i -a -h -F 0 1 0.25 spl\n%s\n' "$(cat "$root/examples/peak.spl")" > "$out/example-peak"
printf -- '-f xs -v 5 -e spl\n%s\n\f%s\n' "$(cat "$root/examples/peak.spl")" "$(cat "$root/examples/abscissae.txt")" > "$out/example-abscissae"
printf -- '--peaks --split skim --skim-ratio 0.5 --window 6 --min-distance 0.5 --min-width 0.2 spl\n%s\n' "$(cat "$root/examples/spectrum.spl")" > "$out/example-spectrum-skim"
printf -- '--peaks --split valley -b 1 --min-height 0.5 spl\n%s\n' "$(cat "$root/examples/spectrum.spl")" > "$out/example-spectrum-valley"
