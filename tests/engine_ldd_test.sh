#!/usr/bin/env bash
# The engine's test programs run without the windowing stack: none of the
# libraries that ldd shows for them is GTK, GDK, GL or SDL.
#
# Usage: engine_ldd_test.sh --control <program> <engine program>...
# The control program links the whole toolkit (ui_tests): the check must find
# GTK in it, so that a renamed library or an ldd that prints nothing cannot
# let the engine programs pass unseen.
#
# GDK means the windowing library (libgdk-3); libgdk_pixbuf, an image loader
# that FFmpeg's SVG decoder brings into every program linking the codecs, is
# not part of it, and neither is libglib.
set -uo pipefail

gui='^(libgtk-|libgdk-|libGL|libEGL|libOpenGL|libSDL)'

# Prints the names of the shared libraries PROGRAM loads, one a line.
libraries() {
  local out
  if ! out=$(ldd "$1" 2>&1); then
    echo "ldd failed on $1: $out" >&2
    return 1
  fi
  awk '{print $1}' <<<"$out" | sed 's|.*/||'
}

# Prints the libraries PROGRAM names itself (its NEEDED entries) that are, or
# load, one of the windowing libraries.
through() {
  local name path
  while read -r name path; do
    if grep -qE "$gui" <<<"$name" ||
       { [[ -f $path ]] && libraries "$path" 2>/dev/null | grep -qE "$gui"; }; then
      echo "$name"
    fi
  done < <(join <(readelf -d "$1" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p' | sort) \
                <(ldd "$1" | awk '$2 == "=>" {print $1, $3}' | sort))
}

if [[ ${1:-} != --control || $# -lt 3 ]]; then
  echo "usage: $0 --control <program> <engine program>..." >&2
  exit 2
fi
control=$2
shift 2

failed=0
if ! found=$(libraries "$control"); then
  failed=1
elif ! grep -qE '^libgtk-' <<<"$found"; then
  echo "control $(basename "$control") shows no GTK library: the check cannot see one"
  failed=1
fi

for program in "$@"; do
  if ! found=$(libraries "$program"); then
    failed=1
    continue
  fi
  bad=$(grep -E "$gui" <<<"$found")
  if [[ -n $bad ]]; then
    echo "$(basename "$program") loads $(tr '\n' ' ' <<<"$bad")"
    echo "  through what it links itself: $(through "$program" | tr '\n' ' ')"
    failed=1
  else
    echo "$(basename "$program"): no GTK, GDK, GL or SDL library"
  fi
done
exit "$failed"
