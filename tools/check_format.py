#!/usr/bin/env python3
"""Every C and C++ file of the repository as clang-format leaves it. Runs
clang-format with the root's .clang-format over each tracked .c, .cpp and .h
file (git ls-files: nothing untracked, nothing in a build tree) and compares
its output with the file. Every tracked C and C++ file is ours and written by
hand: the tree holds no generated sources (the build writes those into its
own tree) and its fixtures are audio files.

Prints the files clang-format would change and exits 1; `clang-format -i
FILE...` from the repository's root makes them pass.
Usage: tools/check_format.py --clang-format PROGRAM [SOURCE_ROOT]"""
import argparse
import concurrent.futures
import os
import subprocess
import sys

SOURCE = ("*.c", "*.cpp", "*.h")


def tracked_sources(root):
    """The tracked C and C++ files under ROOT, relative to it."""
    listing = subprocess.run(["git", "-C", root, "ls-files", "-z", "--", *SOURCE],
                             check=True, capture_output=True).stdout
    return sorted(name for name in listing.decode("utf-8").split("\0") if name)


def formats_as_is(clang_format, root, name):
    """True when clang-format leaves NAME unchanged."""
    path = os.path.join(root, name)
    with open(path, "rb") as f:
        text = f.read()
    # The file is given by name so that clang-format finds the .clang-format
    # above it; a failure to run counts as a change, with its message.
    result = subprocess.run([clang_format, "--style=file", path], capture_output=True)
    if result.returncode != 0:
        sys.stderr.write(result.stderr.decode("utf-8", errors="replace"))
        return False
    return result.stdout == text


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--clang-format", required=True, help="the clang-format program")
    parser.add_argument("root", nargs="?", default=os.path.join(os.path.dirname(__file__), ".."))
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    if not os.path.isfile(os.path.join(root, ".clang-format")):
        print("check_format: no .clang-format in %s" % root, file=sys.stderr)
        return 1
    names = tracked_sources(root)
    if not names:
        print("check_format: git lists no C or C++ files in %s" % root, file=sys.stderr)
        return 1
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        unchanged = list(pool.map(lambda name: formats_as_is(args.clang_format, root, name), names))
    changed = [name for name, same in zip(names, unchanged) if not same]
    if changed:
        print("clang-format would change %d of %d C and C++ files:" % (len(changed), len(names)))
        for name in changed:
            print("  " + name)
        return 1
    print("clang-format leaves all %d C and C++ files as they are" % len(names))
    return 0


if __name__ == "__main__":
    sys.exit(main())
