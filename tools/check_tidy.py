#!/usr/bin/env python3
"""clang-tidy over the product, the stand-ins and the tree's own tools, with
the root's .clang-tidy (whose WarningsAsErrors makes every finding an error).

The folders checked are FOLDERS; their headers are checked through the
sources that include them (the header filter names the same folders, so
the headers of GoogleTest, benchmark and the system are not). The tests stay
out. Each source is checked once, with the compile command of one flag set
from the compile databases given (the first database that compiles it; in
it the shipped set where there is one): the Linux tree's for everything it
builds, the fuzz tree's for the harnesses, which only that tree compiles.
Every tracked .c and .cpp file of the folders must be in a database, but
the ones in WINDOWS_ONLY, which only the win32 tree builds.

Prints each finding once (a header's findings come from every source that
includes it), then a count per folder, and exits 1 when there is any.
With --part I/N only the I-th of N shares of the sources is checked (the
sources by size, dealt out in turn), so that N runs side by side check them
all, each as long as the others.
Usage: tools/check_tidy.py --clang-tidy PROGRAM [--jobs N] [--part I/N]
                           [--source-root ROOT] DATABASE..."""
import argparse
import collections
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

# The product, every stand-in, the example peer, the benchmarks, the fuzz
# harnesses.
FOLDERS = ["platform", "audio", "control", "host", "standin", "examples/peer", "bench", "fuzz"]
# Sources that no Linux tree compiles. host/win32_crt.cpp is one empty
# function that replaces the C runtime's _fpreset in the DLL; the others are
# the stand-in sound DLL's own (standin/sound/sources.cmake, the Windows
# list).
WINDOWS_ONLY = ["host/win32_crt.cpp", "standin/sound/decode/wav_only_decoder.cpp",
                "standin/sound/output/no_device_output.cpp",
                "standin/sound/win32/dll_main.cpp", "standin/sound/win32/win32_threads.cpp"]
FINDING = re.compile(r"^(?P<path>[^\s:][^:]*):(?P<line>\d+):(?P<column>\d+): "
                     r"(?P<kind>warning|error): (?P<message>.*?)(?: \[(?P<check>[^\]]+)\])?$")


def ere_escape(text):
    """TEXT as a POSIX extended regular expression (clang-tidy's kind)."""
    return re.sub(r"([.\[\]{}()\\*+?^$|])", r"\\\1", text)


def tracked_sources(root):
    listing = subprocess.run(["git", "-C", root, "ls-files", "-z", "--",
                              *["%s/*.%s" % (f, ext) for f in FOLDERS for ext in ("c", "cpp")]],
                             check=True, capture_output=True).stdout
    return sorted(name for name in listing.decode("utf-8").split("\0") if name)


def folder_of(relative):
    for folder in FOLDERS:
        if relative.startswith(folder + "/"):
            return folder
    return None


def counted_under(relative):
    """The folder a finding is counted under: a stand-in's own folder for
    the stand-ins (standin/sound), else its folder of FOLDERS."""
    folder = folder_of(relative)
    if folder == "standin" and relative.count("/") >= 2:
        return "/".join(relative.split("/")[:2])
    return folder


def arguments_of(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def pick_entries(root, databases):
    """One compile command per source of FOLDERS: {relative path: entry}."""
    chosen = {}
    for database in databases:
        with open(database, encoding="utf-8") as f:
            entries = json.load(f)
        found = {}
        for entry in entries:
            path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
            relative = os.path.relpath(path, root).replace(os.sep, "/")
            if relative in chosen or folder_of(relative) is None:
                continue
            # The shipped flag set, where the source is built with one: the
            # product as it is built, without the sanitizers' flags.
            shipped = not any(a.startswith("-fsanitize") for a in arguments_of(entry))
            if relative not in found or (shipped and not found[relative][0]):
                found[relative] = (shipped, entry)
        chosen.update({relative: entry for relative, (_, entry) in found.items()})
    return chosen


def run_one(clang_tidy, database_dir, header_filter, path):
    result = subprocess.run([clang_tidy, "-p", database_dir, "--quiet",
                             "--header-filter=" + header_filter, path],
                            capture_output=True, text=True, errors="replace")
    return result.returncode, result.stdout, result.stderr


def findings_in(output):
    """(key, text) of each finding in clang-tidy's output, the lines that
    follow it (source, caret, notes) with it."""
    found = []
    for line in output.splitlines():
        match = FINDING.match(line)
        if match:
            key = (os.path.normpath(match["path"]), int(match["line"]), int(match["column"]),
                   match["check"] or match["message"])
            found.append([key, [line]])
        elif found:
            found[-1][1].append(line)
    return [(key, "\n".join(lines)) for key, lines in found]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--clang-tidy", required=True, help="the clang-tidy program")
    parser.add_argument("--jobs", type=int, default=0, help="processes at once (0: one per processor)")
    parser.add_argument("--part", default="1/1", help="check the I-th of N shares of the sources")
    parser.add_argument("--source-root", default=os.path.join(os.path.dirname(__file__), ".."))
    parser.add_argument("databases", nargs="+", help="compile_commands.json files")
    args = parser.parse_args()
    part = re.fullmatch(r"([0-9]+)/([0-9]+)", args.part)
    if not part or not 1 <= int(part.group(1)) <= int(part.group(2)):
        parser.error("--part %s: give I/N with 1 <= I <= N" % args.part)
    part_index, part_count = int(part.group(1)) - 1, int(part.group(2))
    root = os.path.realpath(args.source_root)
    if not os.path.isfile(os.path.join(root, ".clang-tidy")):
        print("check_tidy: no .clang-tidy in %s" % root, file=sys.stderr)
        return 1
    missing = [d for d in args.databases if not os.path.isfile(d)]
    if missing:
        print("check_tidy: no compile database %s" % ", ".join(missing), file=sys.stderr)
        return 1

    # A database of an older build may name sources that have moved since:
    # only the tracked sources are checked.
    tracked = tracked_sources(root)
    known = set(tracked)
    entries = {s: e for s, e in pick_entries(root, args.databases).items() if s in known}
    uncompiled = [s for s in tracked if s not in entries and s not in WINDOWS_ONLY]
    if uncompiled:
        print("check_tidy: in no compile database given: %s" % ", ".join(uncompiled),
              file=sys.stderr)
        return 1

    start = time.monotonic()
    header_filter = "^%s/(%s)/" % (ere_escape(root), "|".join(ere_escape(f) for f in FOLDERS))
    unique = {}
    failed = []
    with tempfile.TemporaryDirectory(prefix="check_tidy.") as database_dir:
        with open(os.path.join(database_dir, "compile_commands.json"), "w") as f:
            json.dump(list(entries.values()), f)
        # The largest sources first, so that the longest runs do not start last.
        paths = sorted((os.path.join(root, relative) for relative in entries),
                       key=lambda p: (-os.path.getsize(p), p))[part_index::part_count]
        jobs = args.jobs if args.jobs > 0 else os.cpu_count() or 1
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            runs = pool.map(lambda p: run_one(args.clang_tidy, database_dir, header_filter, p),
                            paths)
            for path, (code, out, err) in zip(paths, runs):
                found = findings_in(out)
                for key, text in found:
                    unique.setdefault(key, text)
                if code != 0 and not found:
                    failed.append((path, err.strip() or out.strip()))

    for key in sorted(unique):
        print(unique[key])
    for path, message in failed:
        print("%s: clang-tidy failed:\n%s" % (os.path.relpath(path, root), message))
    per_folder = collections.Counter()
    for path, _, _, _ in unique:
        per_folder[counted_under(os.path.relpath(path, root).replace(os.sep, "/")) or "other"] += 1
    counts = ", ".join("%s %d" % item for item in sorted(per_folder.items()))
    print("clang-tidy: %d sources in %.1f s: %d findings%s" %
          (len(paths), time.monotonic() - start, len(unique),
           " (%s)" % counts if counts else ""))
    return 1 if unique or failed else 0


if __name__ == "__main__":
    sys.exit(main())
