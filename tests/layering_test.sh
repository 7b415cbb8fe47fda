#!/usr/bin/env bash
# Include layering of the source folders. The libraries form a chain:
#
#   core, platform  <  pipeline  <  rules, storage  <  playback  <  devices, net  <  ui  <  app
#
# A folder includes headers of its own folder and of the folders below it;
# folders on one step are siblings and neither includes the other. tools
# includes what it links; tests, bench and fuzz include anything.
#
# Every .h/.cpp under a checked folder is scanned for `#include "folder/..."`
# lines (paths starting with ./ or ../ are resolved against the file's own
# folder). Each include that reaches up or sideways is printed as
#   <file>:<line>: <folder> may not include "<path>" (<target> is not below it)
# and the script exits 1. A top-level folder with sources that the table
# below does not know also fails, so that a new library gets its place.
#
# Usage: layering_test.sh [source root]   (default: the tree this script is in)
set -uo pipefail

root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
root=$(cd "$root" && pwd) || exit 2

# Step of each chained folder in the chain.
declare -A step=(
  [core]=0 [platform]=0
  [pipeline]=1
  [rules]=2 [storage]=2
  [playback]=3
  [devices]=4 [net]=4
  [ui]=5
  [app]=6
)
# Folders off the chain that include a fixed set: tools links the index
# tool's libraries (tavel_storage with tavel_pipeline and tavel_core) and the
# export tool's (tavel_export, on tavel_playback).
declare -A fixed=(
  [tools]="tools playback storage pipeline core"
)
# Folders that include anything.
declare -A free=([tests]=1 [bench]=1 [fuzz]=1)

failures=0
fail() {
  echo "$1"
  failures=$((failures + 1))
}

# allowed FOLDER TARGET: true when FOLDER may include headers of TARGET.
allowed() {
  local folder=$1 target=$2
  [[ $folder == "$target" ]] && return 0
  if [[ -n ${fixed[$folder]+x} ]]; then
    [[ " ${fixed[$folder]} " == *" $target "* ]]
    return
  fi
  [[ -n ${step[$target]+x} ]] || return 1  # tools, tests, bench, fuzz: above every library
  ((step[$target] < step[$folder]))
}

# is_layer FOLDER: true for the folders this table places.
is_layer() { [[ -n ${step[$1]+x} || -n ${fixed[$1]+x} || -n ${free[$1]+x} ]]; }

# Folders of the tree that hold sources (build trees and hidden folders aside).
is_source() { [[ $1 =~ \.(h|hpp|hh|inl|ipp|c|cc|cpp|cxx)$ ]]; }
folders=()
for dir in "$root"/*/; do
  name=$(basename "$dir")
  [[ $name == build* || $name == .* || -f $dir/CMakeCache.txt ]] && continue
  if ! find "$dir" -type f -regextype posix-extended -regex '.*\.(h|hpp|hh|inl|ipp|c|cc|cpp|cxx)$' \
       -print -quit | grep -q .; then
    continue
  fi
  if [[ -n ${free[$name]+x} ]]; then continue; fi
  if ! is_layer "$name"; then
    fail "$name/: folder with sources has no place in the layering table of $(basename "$0")"
    continue
  fi
  folders+=("$name")
done

for folder in "${folders[@]}"; do
  while IFS= read -r -d '' file; do
    is_source "$file" || continue
    rel=${file#"$root"/}
    while IFS= read -r hit; do
      line=${hit%%:*}
      [[ ${hit#*:} =~ \"([^\"]*)\" ]] || continue
      path=${BASH_REMATCH[1]}
      if [[ $path == ./* || $path == ../* ]]; then
        resolved=$(realpath -m --relative-to="$root" "$(dirname "$file")/$path")
      else
        resolved=$path
      fi
      target=${resolved%%/*}
      if [[ $target == .. ]]; then
        fail "$rel:$line: $folder may not include \"$path\" (outside the tree)"
        continue
      fi
      # A bare name, a subfolder of the file's own folder, or a data folder.
      [[ $resolved == */* ]] && is_layer "$target" || continue
      allowed "$folder" "$target" ||
        fail "$rel:$line: $folder may not include \"$path\" ($target is not below it)"
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' "$file")
  done < <(find "$root/$folder" -type f -print0 | sort -z)
done

if ((failures > 0)); then
  echo "$failures include(s) break the layering"
  exit 1
fi
echo "layering holds in ${folders[*]}"
