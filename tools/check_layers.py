#!/usr/bin/env python3
"""Folders that depend one way. Each group is a folder of the tree and its
layers, lowest first: a file in a layer may include its own layer's headers
and those of layers below it, never those above. A file directly in the
group's folder (in no layer) stands above all of its layers.

  (root)         host -> control -> audio -> platform   (the plugin)
  standin/sound  run -> output -> mix -> steps -> render -> state -> decode
                 (libfsound; its entry points directly in the folder)
  standin/host   session -> playback -> plugin -> system
                 (layout-host; its console, line input and main directly in
                 the folder)
  standin        host -> sound -> ring   (the stand-ins: the host uses the
                 ring, the sound library uses neither)

Prints each include that breaks an order and exits 1.
Usage: tools/check_layers.py [SOURCE_ROOT]"""
import os
import re
import sys

# (group folder, its layers lowest first); "" is the repository's root.
GROUPS = [
    ("", ["platform", "audio", "control", "host"]),
    ("standin/sound", ["decode", "state", "render", "steps", "mix", "output", "run"]),
    ("standin/host", ["system", "plugin", "playback", "session"]),
    ("standin", ["ring", "sound", "host"]),
]
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCE = (".h", ".c", ".cpp")


def layer_of(path, group, layers):
    """The index of PATH's layer in GROUP (len(layers) for a file directly in
    the group's folder), or None when PATH is not in the group."""
    prefix = group + "/" if group else ""
    if not path.startswith(prefix):
        return None
    rest = path[len(prefix):]
    if "/" not in rest:
        return len(layers) if group else None
    first = rest.split("/", 1)[0]
    return layers.index(first) if first in layers else None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    faults = []
    files = 0
    for group, layers in GROUPS:
        # The group's layers, and the files directly in its folder.
        walks = [os.walk(os.path.join(root, group, layer)) for layer in layers]
        top = os.path.join(root, group)
        walks.append([(top, [], [n for n in os.listdir(top) if os.path.isfile(os.path.join(top, n))])])
        for directory, _, names in (entry for walk in walks for entry in walk):
            for name in sorted(names):
                if not name.endswith(SOURCE):
                    continue
                path = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")
                level = layer_of(path, group, layers)
                if level is None:
                    continue
                files += 1
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for included in INCLUDE.findall(text):
                    other = layer_of(included, group, layers)
                    if other is not None and other > level:
                        above = layers[other] if other < len(layers) else "the top of " + group
                        faults.append("%s includes %s, from %s, above %s"
                                      % (path, included, above,
                                         layers[level] if level < len(layers) else group))
    if files == 0:
        print("check_layers: no sources under %s" % root, file=sys.stderr)
        return 1
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
