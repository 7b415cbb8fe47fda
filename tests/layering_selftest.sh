#!/usr/bin/env bash
# Holds layering_test.sh against small made-up trees: every case writes one
# source file into an otherwise empty tree of the real folders, runs the check
# and compares its verdict and the file:line it names.
set -uo pipefail

check=$(cd "$(dirname "$0")" && pwd)/layering_test.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# file | text of the file (\n between lines) | expected: ok, or the "<file>:<line>:" the check must name
cases=(
  'pipeline/a.cpp|#include "core/log.h"|ok'
  'devices/a.cpp|#include "platform/cat3di/cat3di.h"\n#include "pipeline/camera.h"|ok'
  'ui/a.h|#include "devices/board.h"|ok'
  'app/a.cpp|#include "ui/interface.h"\n#include "rules/rule.h"|ok'
  'pipeline/a.cpp|#include "frame.h"|ok'
  'pipeline/a.cpp|#include "../core/log.h"|ok'
  'pipeline/sub/a.cpp|#include "../../core/log.h"\n#include "./b.h"|ok'
  'devices/a.cpp|#include <net/if.h>|ok'
  'tools/a.cpp|#include "storage/index.h"\n#include "core/log.h"|ok'
  'tests/a.cpp|#include "app/application.h"|ok'
  'bench/a.cpp|#include "devices/board.h"|ok'
  'fuzz/a.cpp|#include "devices/jpeg_picture.h"|ok'
  'core/a.cpp|#include "pipeline/camera.h"|core/a.cpp:1:'
  'core/a.h|// header\n#pragma once\n\n#include "core/log.h"\n#include "ui/interface.h"|core/a.h:5:'
  'core/a.cpp|#include "platform/cat3di/cat3di.h"|core/a.cpp:1:'
  'platform/cat3di/a.cpp|#include "platform/cat3di/cat3di.h"\n#include "core/log.h"|platform/cat3di/a.cpp:2:'
  'rules/a.cpp|#include "storage/index.h"|rules/a.cpp:1:'
  'storage/a.cpp|#include "rules/rule.h"|storage/a.cpp:1:'
  'devices/a.cpp|#include "net/server.h"|devices/a.cpp:1:'
  'net/a.cpp|#include "devices/board.h"|net/a.cpp:1:'
  'storage/a.cpp|#include "playback/view.h"|storage/a.cpp:1:'
  'ui/a.cpp|#include "app/application.h"|ui/a.cpp:1:'
  'pipeline/a.cpp|#  include   "devices/board.h"|pipeline/a.cpp:1:'
  'pipeline/a.cpp|#include "../rules/rule.h"|pipeline/a.cpp:1: pipeline may not include "../rules/rule.h" (rules'
  'pipeline/sub/a.cpp|#include "../../storage/index.h"|pipeline/sub/a.cpp:1:'
  'pipeline/a.cpp|#include "../../elsewhere/x.h"|pipeline/a.cpp:1:'
  'rules/a.cpp|#include "tests/support/fixture.h"|rules/a.cpp:1:'
  'tools/a.cpp|#include "ui/interface.h"|tools/a.cpp:1:'
  'tools/a.cpp|#include "devices/board.h"|tools/a.cpp:1:'
  'gizmo/a.cpp|#include "core/log.h"|gizmo/:'
)

failed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r file text expected <<<"$entry"
  tree="$work/tree"
  rm -rf "$tree"
  for folder in core platform/cat3di pipeline rules storage playback devices net ui app tools tests bench fuzz; do
    mkdir -p "$tree/$folder"
  done
  mkdir -p "$(dirname "$tree/$file")"
  printf '%b\n' "$text" >"$tree/$file"
  out=$(bash "$check" "$tree" 2>&1)
  rc=$?
  if [[ $expected == ok ]]; then
    if ((rc != 0)); then
      echo "FAIL $file ($text): expected the layering to hold, got rc=$rc:"
      echo "$out"
      failed=$((failed + 1))
    fi
  elif ((rc != 1)) || ! grep -qF -- "$expected" <<<"$out"; then
    echo "FAIL $file ($text): expected rc=1 naming $expected, got rc=$rc:"
    echo "$out"
    failed=$((failed + 1))
  fi
done

# Every upward include of a file is named, not only the first.
tree="$work/tree"
rm -rf "$tree"
mkdir -p "$tree/core" "$tree/pipeline" "$tree/rules" "$tree/storage"
printf '#include "rules/rule.h"\n#include "core/log.h"\n#include "storage/index.h"\n' >"$tree/pipeline/b.cpp"
out=$(bash "$check" "$tree" 2>&1)
if ! grep -qF 'pipeline/b.cpp:1:' <<<"$out" || ! grep -qF 'pipeline/b.cpp:3:' <<<"$out" ||
   grep -qF 'pipeline/b.cpp:2:' <<<"$out"; then
  echo "FAIL several includes in one file: expected lines 1 and 3 named, line 2 not:"
  echo "$out"
  failed=$((failed + 1))
fi

# A build tree of any name (it holds CMakeCache.txt) is no source folder,
# whatever its generated sources include; without the cache it is one.
rm -rf "$tree"
mkdir -p "$tree/core" "$tree/out/gen"
printf '#include "app/application.h"\n' >"$tree/out/gen/a.cpp"
if bash "$check" "$tree" >/dev/null 2>&1; then
  echo "FAIL unknown folder out/ with sources: expected the check to fail"
  failed=$((failed + 1))
fi
touch "$tree/out/CMakeCache.txt"
if ! out=$(bash "$check" "$tree" 2>&1); then
  echo "FAIL build tree out/: expected it to be skipped, got:"
  echo "$out"
  failed=$((failed + 1))
fi

if ((failed > 0)); then
  echo "$failed case(s) failed"
  exit 1
fi
echo "layering check: all cases hold"
