#!/bin/sh
# Checks a manual page: groff reads it without a single warning, and, when a
# program is named, its OPTIONS section names the same flags and options as
# the program's --help text.
# Usage: doc/check_manual.sh [SOURCE_DIR [MANUAL PROGRAM]]
#   without MANUAL: doc/splinescan.1, groff's check alone (that its OPTIONS
#   show the rows of the option table, as --help does, in its order, is the
#   unit test OptionTable.TheManualsOptionsAreTheRowsInOrder);
#   with MANUAL and PROGRAM: MANUAL against what PROGRAM --help prints.
# Exits 0 when both hold, 1 when not, 77 (skipped) when groff is missing.
set -u
src=${1:-$(dirname "$0")/..}
manual=${2:-$src/doc/splinescan.1}
program=${3:-}
usage=""
if [ -n "$program" ]; then
  usage=$(mktemp)
  trap 'rm -f "$usage"' EXIT
  if ! "$program" --help >"$usage"; then
    echo "check_manual: $program --help failed"
    exit 1
  fi
fi

if ! command -v groff >/dev/null 2>&1; then
  echo "check_manual: NOTE: groff is not installed, the manual is not checked (apt-get install groff)"
  exit 77
fi

status=0

# 1. No warning: groff prints nothing with every warning enabled, for its
#    default device and for the terminals man formats for (a glyph that
#    ASCII lacks would vanish there).
for device in "" -Tutf8 -Tascii; do
  warnings=$(groff -man -ww -z $device "$manual" 2>&1)
  rc=$?
  if [ $rc -ne 0 ] || [ -n "$warnings" ]; then
    echo "check_manual: groff -man -ww -z $device $manual (status $rc):"
    printf '%s\n' "$warnings"
    status=1
  fi
done

if [ -z "$usage" ]; then
  [ $status -eq 0 ] && echo "check_manual: no warning"
  exit $status
fi

# 2. The options of the --help text: the first words of its indented lines
#    that start with a hyphen, e.g. "  -x X1 X2 D" and
#    "  --json FILE, --json=FILE" give -x, --json and --json=.
usage_options=$(sed -n 's/^  \(-.*\)$/\1/p' "$usage" |
  tr ',' '\n' | sed 's/^ *//' | grep -oE '^--?[A-Za-z][A-Za-z-]*=?' | sort -u)

# 3. The options of the manual: the tags of its OPTIONS section, with roff
#    escapes for hyphens and fonts and the quotes removed.
manual_options=$(awk '
  /^\.SH/ { in_options = ($2 == "OPTIONS") }
  in_options && tag { print; tag = 0; next }
  in_options && /^\.TP/ { tag = 1 }
' "$manual" | sed 's/\\-/-/g; s/\\f[BIRP]//g; s/"//g; s/^\.[A-Z]* //' | tr ', ' '\n\n' |
  grep -oE '^--?[A-Za-z][A-Za-z-]*=?' | sort -u)

missing=$(printf '%s\n' "$usage_options" | grep -vxF -e "$manual_options")
extra=$(printf '%s\n' "$manual_options" | grep -vxF -e "$usage_options")
if [ -n "$missing" ]; then
  echo "check_manual: in the --help text but not in the OPTIONS of the manual:" $missing
  status=1
fi
if [ -n "$extra" ]; then
  echo "check_manual: in the OPTIONS of the manual but not in the --help text:" $extra
  status=1
fi
if [ -z "$usage_options" ] || [ -z "$manual_options" ]; then
  echo "check_manual: no option found in $usage or $manual"
  status=1
fi

[ $status -eq 0 ] && echo "check_manual: no warning; the manual names all $(printf '%s\n' "$usage_options" | wc -l) options of the --help text"
exit $status
