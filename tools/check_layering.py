#!/usr/bin/env python3
"""Keeps the floors one way: a unit includes headers of its own floor and the floors below it.

Floors, ground first: runtime < datatypes < lexer < evaluator < library < console, gui < program.
console/ and gui/ share a floor but do not include each other. Every include of a higher (or a
sibling) floor must be listed in tools/layering_allow.txt as `from -> to  # why`; an entry that no
longer matches an include is reported too, so the list only shrinks.
Exit code 0 when clean, 1 otherwise."""
import os
import re
import sys

FLOORS = {"runtime": 0, "datatypes": 1, "lexer": 2, "evaluator": 3, "library": 4,
          "console": 5, "gui": 5, "program": 6}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".cpp", ".hpp", ".inc", ".def")


def upward_includes(root):
    for floor in FLOORS:
        for folder, _, files in os.walk(os.path.join(root, floor)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        to = target.split("/")[0]
                        if to not in FLOORS or to == floor:
                            continue
                        if FLOORS[to] >= FLOORS[floor]:
                            yield rel, number, target


def read_allowed(path):
    allowed = {}
    if not os.path.exists(path):
        return allowed
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = line.split("#", 1)
            entry = text[0].strip()
            if not entry:
                continue
            if len(text) < 2 or not text[1].strip():
                sys.exit(f"{path}:{number}: an allowed include needs its reason after '#'")
            source, _, target = (part.strip() for part in entry.partition("->"))
            allowed[(source, target)] = number
    return allowed


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    allow_path = os.path.join(root, "tools", "layering_allow.txt")
    allowed = read_allowed(allow_path)
    used = set()
    failures = 0
    for source, number, target in upward_includes(root):
        if (source, target) in allowed:
            used.add((source, target))
            continue
        print(f"{source}:{number}: includes {target}, a header of a higher floor")
        failures += 1
    for entry, number in sorted(allowed.items(), key=lambda item: item[1]):
        if entry not in used:
            print(f"tools/layering_allow.txt:{number}: {entry[0]} no longer includes {entry[1]}")
            failures += 1
    if failures:
        print(f"layering: {failures} problem(s); floors go runtime < datatypes < lexer < "
              "evaluator < library < console, gui < program")
        return 1
    print(f"layering: clean ({len(allowed)} allowed include(s))")
    return 0


if __name__ == "__main__":
    sys.exit(main())
