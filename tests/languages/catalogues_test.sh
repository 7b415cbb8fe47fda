#!/usr/bin/env bash
# The catalogues of the recorder's texts against the sources: the template
# extracted from the sources (scripts/extract_texts.sh) holds the texts of
# each kind of call (a literal argument of dvrTr, of a window's tr, a text
# marked with dvrTrNoop); every catalogue resources/languages/*/tavel.po
# translates each of its texts (msgcmp: a missing, untranslated or fuzzy
# entry fails) with the format specifiers of its msgid (msgfmt --check); no
# call translates a text that the template cannot see.
#   catalogues_test.sh SOURCE_DIR
set -u
top=${1:?source directory}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
check() {
  local label=$1
  shift
  if "$@"; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
    echo "FAILED: $label"
  fi
}

check "template extracted" bash "$top/scripts/extract_texts.sh" "$top" "$work/tavel.pot"
# One text of each road into the template.
for text in 'Starting up...' 'System language' 'Switch to live view' 'No help file could be found for %s.' \
  'Recorder name'; do
  check "template holds \"$text\"" grep -qxF "msgid \"$text\"" "$work/tavel.pot"
done

catalogues=("$top"/resources/languages/*/tavel.po)
check "catalogues of the recorder's texts exist" test -f "${catalogues[0]}"
for po in "${catalogues[@]}"; do
  [ -f "$po" ] || continue
  language=$(basename "$(dirname "$po")")
  check "$language: every text of the sources translated" msgcmp "$po" "$work/tavel.pot"
  check "$language: format specifiers and header" msgfmt --check -o /dev/null "$po"
  check "$language: no fuzzy or untranslated entry" \
    bash -c "LC_ALL=C msgfmt --statistics -o /dev/null '$po' 2>&1 | grep -Evq 'fuzzy|untranslated'"
done
for po in "$top"/resources/languages/*/iso_639.po; do
  check "$(basename "$(dirname "$po")"): language names" msgfmt --check -o /dev/null "$po"
done

check "every lookup of a variable forwards a marked text" \
  python3 "$top/tests/languages/forwarded_texts.py" "$top" "$top/tests/languages/forwarded_texts.txt"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
