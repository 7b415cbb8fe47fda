#!/usr/bin/env python3
"""The largest classes and functions of the product code, from Universal Ctags.

Usage: scripts/code_sizes.py [--top N] [ROOT]

Classes are ranked by their public and protected member functions and data
(the interface a reader has to learn), functions by their lines. Test, bench
and fuzz code and the build folders are left out.
"""
import argparse
import collections
import json
import os
import subprocess
import sys

PRODUCT = ["app", "core", "devices", "net", "pipeline", "platform", "playback", "rules", "storage", "tools", "ui"]


def tags(root):
    folders = [f for f in PRODUCT if os.path.isdir(os.path.join(root, f))]
    out = subprocess.run(
        ["ctags", "-R", "--languages=C++", "--output-format=json", "--fields=+neaKZ", "--c++-kinds=+p", "-f", "-"]
        + folders,
        cwd=root, capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        tag = json.loads(line)
        if tag.get("_type") == "tag":
            yield tag


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--top", type=int, default=10)
    parser.add_argument("root", nargs="?", default=".")
    args = parser.parse_args()

    members = collections.Counter()
    virtuals = collections.Counter()
    class_lines = {}
    functions = []
    for tag in tags(args.root):
        kind = tag.get("kind")
        if kind in ("class", "struct") and "end" in tag:
            name = (tag["scope"] + "::" if tag.get("scope") else "") + tag["name"]
            class_lines[name] = (tag["end"] - tag["line"] + 1, tag["path"])
        if kind in ("prototype", "member", "function") and tag.get("scopeKind") in ("class", "struct"):
            if tag.get("access") in ("public", "protected") and tag["path"].endswith(".h"):
                members[tag["scope"]] += 1
                if "virtual" in tag.get("pattern", "") or "override" in tag.get("pattern", ""):
                    virtuals[tag["scope"]] += 1
        if kind == "function" and "end" in tag:
            scope = tag.get("scope")
            name = (scope + "::" if scope else "") + tag["name"]
            functions.append((tag["end"] - tag["line"] + 1, name, f'{tag["path"]}:{tag["line"]}'))

    print(f"Largest classes (public and protected members; virtual among them; declaration lines):")
    for name, count in members.most_common(args.top):
        lines, path = class_lines.get(name, (0, "?"))
        print(f"  {count:4d} {virtuals[name]:4d} {lines:5d}  {name}  ({path})")
    print(f"Longest functions (lines):")
    for lines, name, where in sorted(functions, reverse=True)[: args.top]:
        print(f"  {lines:4d}  {name}  ({where})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
