#!/usr/bin/env python3
"""Lists the calls of the catalogue lookups (dvrTr, and tr, each window
file's wrapper of it) whose argument is not a string literal, as
"file: call" lines. Such a call translates a text written elsewhere, which
reaches the catalogue template only when it is written as a literal
argument of a call of its own or marked with dvrTrNoop where it is written.

forwarded_texts.py SOURCE_DIR [KNOWN_LIST]: with a list of the calls known
to forward marked texts, prints the calls not on it and exits 1 when there
are any."""
import os
import re
import sys

FOLDERS = ["core", "pipeline", "storage", "rules", "net", "playback", "devices", "ui", "app"]
CALL = re.compile(r"\b(dvrTr|tr)\(")
# A declaration or definition of a lookup, not a call of one.
DECLARATION = re.compile(r"(wxString|std::string|const char\*)\s+$")


def argument(text, start):
    depth = 0
    i = start
    while i < len(text):
        c = text[i]
        if c == '"':
            i += 1
            while text[i] != '"':
                i += 2 if text[i] == "\\" else 1
        elif c == "(":
            depth += 1
        elif c == ")":
            if depth == 0:
                return text[start:i]
            depth -= 1
        i += 1
    return text[start:]


def calls(top):
    found = set()
    for folder in FOLDERS:
        for root, _, files in os.walk(os.path.join(top, folder)):
            for name in files:
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(root, name)
                text = open(path, encoding="utf-8").read()
                for m in CALL.finditer(text):
                    if text[m.end()] == '"':
                        continue
                    line_start = text.rfind("\n", 0, m.start()) + 1
                    if DECLARATION.search(text[line_start:m.start()]):
                        continue
                    arg = " ".join(argument(text, m.end()).split())
                    found.add("%s: %s(%s)" % (os.path.relpath(path, top), m.group(1), arg))
    return found


def main():
    top = sys.argv[1]
    found = calls(top)
    if len(sys.argv) < 3:
        print("\n".join(sorted(found)))
        return 0
    known = set()
    for line in open(sys.argv[2], encoding="utf-8"):
        line = line.strip()
        if line and not line.startswith("#"):
            known.add(line)
    new = sorted(found - known)
    for call in new:
        print("not a literal, and not known to forward a marked text: " + call)
    return 1 if new else 0


if __name__ == "__main__":
    sys.exit(main())
