#!/usr/bin/env bash
# extract_texts.sh SOURCE_DIR OUT.pot: the catalogue template of the domain
# "tavel", every text the sources pass to the catalogue: the arguments of
# dvrTr (the engine's lookup), tr (each window file's own wrapper of it) and
# dvrTrNoop (a text kept untranslated where it is written and looked up
# where it is shown). A translator starts a language from it with msginit,
# and brings a catalogue up to date with msgmerge.
set -euo pipefail
top=$1
out=$2
cd "$top"
mkdir -p "$(dirname "$out")"
find core pipeline storage rules net playback devices ui app \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort \
  >"$out.files"
# Its warnings about the HTTP server's replies, which end in "\r\n" by
# design, and about the bug address, which there is none of, are no news.
status=0
xgettext --language=C++ --from-code=UTF-8 --keyword --keyword=dvrTr --keyword=tr --keyword=dvrTrNoop \
  --add-comments=TRANSLATORS: --add-location=file --sort-by-file --package-name="Tavel DVR" \
  --files-from="$out.files" --output="$out" 2>"$out.log" || status=$?
grep -v -e "'\\\\r' escape sequence" -e "msgid-bugs-address" -e "Makevars" -e "MSGID_BUGS_ADDRESS" \
  -e "specify an --msgid" "$out.log" >&2 || true
rm -f "$out.files" "$out.log"
exit "$status"
