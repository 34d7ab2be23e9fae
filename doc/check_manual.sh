#!/bin/sh
# Checks the manual page: groff reads it without a single warning.  (That its
# OPTIONS show the rows of the option table, as --help does, in its order, is
# the unit test OptionTable.TheManualsOptionsAreTheRowsInOrder.)
# Usage: doc/check_manual.sh [SOURCE_DIR]
# Exits 0 when it holds, 1 when not, 77 (skipped) when groff is missing.
set -u
src=${1:-$(dirname "$0")/..}
manual=$src/doc/splinescan.1

if ! command -v groff >/dev/null 2>&1; then
  echo "check_manual: NOTE: groff is not installed, the manual is not checked (apt-get install groff)"
  exit 77
fi

status=0

# groff prints nothing with every warning enabled, for its default device
# and for the terminals man formats for (a glyph that ASCII lacks would
# vanish there).
for device in "" -Tutf8 -Tascii; do
  warnings=$(groff -man -ww -z $device "$manual" 2>&1)
  rc=$?
  if [ $rc -ne 0 ] || [ -n "$warnings" ]; then
    echo "check_manual: groff -man -ww -z $device $manual (status $rc):"
    printf '%s\n' "$warnings"
    status=1
  fi
done

[ $status -eq 0 ] && echo "check_manual: no warning"
exit $status
