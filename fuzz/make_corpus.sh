#!/usr/bin/env bash
# Seeds the fuzz corpus (folder $1) from the golden test cases and the examples:
# line 1 the arguments, then the spline, then a form feed and the abscissae.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$1"
mkdir -p "$out"
for dir in "$root"/tests/cases/*/; do
  name=$(basename "$dir")
  args=$(tr '\n' ' ' < "$dir/args" 2>/dev/null || true)
  spline=""
  [ -f "$dir/stdin" ] && spline=$(cat "$dir/stdin")
  for f in "$dir"/files/*; do
    [ -f "$f" ] || continue
    case "$(basename "$f")" in
      xs) ;;
      *) spline=$(cat "$f"); args=${args//$(basename "$f")/spl} ;;
    esac
  done
  xs=""
  [ -f "$dir/files/xs" ] && xs=$(cat "$dir/files/xs")
  printf '%s\n%s\n\f%s\n' "$args" "$spline" "$xs" > "$out/$name"
done
printf -- '-e -i -a -h -F 0 1 0.25 spl\n%s\n' "$(cat "$root/examples/peak.spl")" > "$out/example-peak"
printf -- '-f xs -v 5 -e spl\n%s\n\f%s\n' "$(cat "$root/examples/peak.spl")" "$(cat "$root/examples/abscissae.txt")" > "$out/example-abscissae"
