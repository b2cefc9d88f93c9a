#!/usr/bin/env python3
"""The plugin's folders depend one way: host -> control -> audio -> platform.
A file may include its own folder's headers and those of folders below it,
never those above. Prints each include that breaks the order and exits 1.
Usage: tools/check_layers.py [SOURCE_ROOT]"""
import os
import re
import sys

# Lowest first.
LAYERS = ["platform", "audio", "control", "host"]
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]+"', re.M)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    faults = []
    files = 0
    for level, folder in enumerate(LAYERS):
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not name.endswith((".h", ".c", ".cpp")):
                    continue
                files += 1
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for included in INCLUDE.findall(text):
                    if included in LAYERS and LAYERS.index(included) > level:
                        faults.append("%s includes from %s/, a folder above %s/"
                                      % (os.path.relpath(path, root), included, folder))
    if files == 0:
        print("check_layers: no sources under %s" % root, file=sys.stderr)
        return 1
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
