#!/usr/bin/env bash
# catalogue.sh PO MO: compiles one message catalogue. msgfmt checks the
# format specifiers of every c-format entry against its msgid; a catalogue
# with a fuzzy or an untranslated entry is refused, so nothing half
# translated is installed.
set -euo pipefail
po=$1
mo=$2
mkdir -p "$(dirname "$mo")"
stats=$(LC_ALL=C msgfmt --check --statistics -o "$mo.tmp" "$po" 2>&1) || {
  echo "$stats" >&2
  rm -f "$mo.tmp"
  exit 1
}
echo "$po: $stats"
if grep -Eq 'fuzzy|untranslated' <<<"$stats"; then
  echo "$po: every entry must be translated and none fuzzy" >&2
  rm -f "$mo.tmp"
  exit 1
fi
mv "$mo.tmp" "$mo"
