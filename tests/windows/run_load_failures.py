#!/usr/bin/env python3
"""layout-host.exe under Wine, with a plugin that Windows will not load: the
host must say what keeps it from loading, not only Windows' "module not
found" about a file that is there.

    run_load_failures.py --build build/win32 --bits 32 --other-build build/win64
                         --wine-env scripts/wine-env.sh --prefix PREFIX --work DIR

Each case is a fresh folder holding layout-host.exe and qv_sndhub.p from the
Windows build tree (or the other bitness's qv_sndhub.p, or a file that is no
DLL, or none), and the case's sound DLL (fmod.dll on 32-bit, fmod64.dll on
64-bit), or none. The host runs the script "list" there and must end with
status 1 and print exactly the expected error line about the plugin. The
files of the other bitness come from the other build tree, so a
wrong-bitness case holds the real thing; the files that are no DLL are
written here: an empty file, a text file, the first half of a DLL."""
import argparse
import os
import shutil
import subprocess
import sys

SOUND_DLL = {32: "fmod.dll", 64: "fmod64.dll"}
TEXT = b"This is a text file, not a DLL.\r\n"

# The files a case puts in its folder: a path in a build tree, "this:..." or
# "other:...", "cut:" and such a path for the first half of that file, or
# "empty" or "text" for a file of no or TEXT's bytes; "missing" for none.
PREFIX = "layout-host: plugin qv_sndhub.p: cannot be loaded: "

# For each bitness: (name, the sound DLL put beside the plugin, as a file of
# FILES or None; the error line after PREFIX; the plugin, as a file of FILES,
# when not this tree's)
CASES = {
    32: [
        ("no fmod.dll", None,
         "it imports fmod.dll, which Windows cannot find: put fmod.dll beside layout-host.exe or "
         "in a folder on the PATH"),
        ("an fmod.dll of a release before 3.70", "this:wine-tests/before-3.70/fmod.dll",
         "it imports _FSOUND_Stream_Open@16 from fmod.dll, which has no such function "
         "(QV_SndHub needs fmod.dll of FMOD 3.70 to 3.75)"),
        ("an fmod.dll that needs a missing DLL", "this:wine-tests/needs-missing/fmod.dll",
         "it imports fmod.dll, which imports qv-missing.dll, which Windows cannot find: put "
         "qv-missing.dll beside layout-host.exe or in a folder on the PATH"),
        ("the 64-bit plugin", "this:wine-tests/fmod.dll",
         "qv_sndhub.p is a 64-bit DLL; this layout-host.exe is 32-bit: use the 64-bit "
         "layout-host.exe (win64 folder)", "other:qv_sndhub.p"),
        ("a 64-bit DLL named fmod.dll", "other:wine-tests/fmod64.dll",
         "it imports fmod.dll, and the fmod.dll that Windows finds ({folder}\\fmod.dll) is a "
         "64-bit DLL; this layout-host.exe is 32-bit: put the 32-bit fmod.dll beside "
         "layout-host.exe instead"),
        ("no plugin file", "this:wine-tests/fmod.dll", "there is no such file", "missing"),
        ("an empty plugin file", "this:wine-tests/fmod.dll",
         "qv_sndhub.p is not a Windows DLL (empty file)", "empty"),
        ("a text file as the plugin", "this:wine-tests/fmod.dll",
         "qv_sndhub.p is not a Windows DLL (no MZ header)", "text"),
        ("an empty fmod.dll", "empty",
         "it imports fmod.dll, and the fmod.dll that Windows finds ({folder}\\fmod.dll) is not "
         "a DLL: it is empty: put a fmod.dll of FMOD 3.70 to 3.75 beside layout-host.exe"),
        ("a text file named fmod.dll", "text",
         "it imports fmod.dll, and the fmod.dll that Windows finds ({folder}\\fmod.dll) is not "
         "a DLL: it has no MZ header: put a fmod.dll of FMOD 3.70 to 3.75 beside "
         "layout-host.exe"),
        ("the first half of an fmod.dll", "cut:this:wine-tests/fmod.dll",
         "it imports fmod.dll, and the fmod.dll that Windows finds ({folder}\\fmod.dll) is not "
         "a DLL: it is cut short: put a fmod.dll of FMOD 3.70 to 3.75 beside layout-host.exe"),
    ],
    64: [
        ("no fmod64.dll", None,
         "it imports fmod64.dll, which Windows cannot find: put fmod64.dll beside "
         "layout-host.exe or in a folder on the PATH"),
        ("an fmod64.dll without FSOUND_Stream_Open", "this:wine-tests/before-3.70/fmod64.dll",
         "it imports FSOUND_Stream_Open from fmod64.dll, which has no such function "
         "(QV_SndHub needs fmod64.dll of FMOD 3.72 to 3.75)"),
        ("an fmod64.dll that needs a missing DLL", "this:wine-tests/needs-missing/fmod64.dll",
         "it imports fmod64.dll, which imports qv-missing.dll, which Windows cannot find: put "
         "qv-missing.dll beside layout-host.exe or in a folder on the PATH"),
        ("the 32-bit plugin", "this:wine-tests/fmod64.dll",
         "qv_sndhub.p is a 32-bit DLL; this layout-host.exe is 64-bit: use the 32-bit "
         "layout-host.exe (win32 folder)", "other:qv_sndhub.p"),
        ("a 32-bit DLL named fmod64.dll", "other:wine-tests/fmod.dll",
         "it imports fmod64.dll, and the fmod64.dll that Windows finds ({folder}\\fmod64.dll) "
         "is a 32-bit DLL; this layout-host.exe is 64-bit: put the 64-bit fmod64.dll beside "
         "layout-host.exe instead"),
        ("no plugin file", "this:wine-tests/fmod64.dll", "there is no such file", "missing"),
        ("an empty plugin file", "this:wine-tests/fmod64.dll",
         "qv_sndhub.p is not a Windows DLL (empty file)", "empty"),
        ("a text file as the plugin", "this:wine-tests/fmod64.dll",
         "qv_sndhub.p is not a Windows DLL (no MZ header)", "text"),
        ("an empty fmod64.dll", "empty",
         "it imports fmod64.dll, and the fmod64.dll that Windows finds ({folder}\\fmod64.dll) "
         "is not a DLL: it is empty: put a fmod64.dll of FMOD 3.72 to 3.75 beside "
         "layout-host.exe"),
        ("a text file named fmod64.dll", "text",
         "it imports fmod64.dll, and the fmod64.dll that Windows finds ({folder}\\fmod64.dll) "
         "is not a DLL: it has no MZ header: put a fmod64.dll of FMOD 3.72 to 3.75 beside "
         "layout-host.exe"),
        ("the first half of an fmod64.dll", "cut:this:wine-tests/fmod64.dll",
         "it imports fmod64.dll, and the fmod64.dll that Windows finds ({folder}\\fmod64.dll) "
         "is not a DLL: it is cut short: put a fmod64.dll of FMOD 3.72 to 3.75 beside "
         "layout-host.exe"),
    ],
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("--build", "--other-build", "--wine-env", "--prefix", "--work"):
        parser.add_argument(name, required=True)
    parser.add_argument("--bits", type=int, choices=sorted(CASES), required=True)
    args = parser.parse_args()
    trees = {"this": args.build, "other": args.other_build}

    def put(what, dest):
        if what == "missing":
            return
        if what in ("empty", "text"):
            with open(dest, "wb") as out:
                out.write(b"" if what == "empty" else TEXT)
            return
        cut = what.startswith("cut:")
        tree, _, path = what[4 if cut else 0:].partition(":")
        with open(os.path.join(trees[tree], path), "rb") as source:
            data = source.read()
        with open(dest, "wb") as out:
            out.write(data[:len(data) // 2] if cut else data)

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    sound_dll = SOUND_DLL[args.bits]
    failed = 0
    for number, (name, dll, expected, *plugin) in enumerate(CASES[args.bits], 1):
        folder = os.path.join(work, "case%d" % number)
        os.makedirs(folder)
        shutil.copyfile(os.path.join(args.build, "layout-host.exe"),
                        os.path.join(folder, "layout-host.exe"))
        put(plugin[0] if plugin else "this:qv_sndhub.p", os.path.join(folder, "qv_sndhub.p"))
        if dll:
            put(dll, os.path.join(folder, sound_dll))
        # Wine shows the Unix root as drive Z:.
        expected = PREFIX + expected.replace("{folder}", "Z:" + folder.replace("/", "\\"))
        with open(os.path.join(folder, "script.txt"), "w") as out:
            out.write("list\n")
        proc = subprocess.run([os.path.abspath(args.wine_env), os.path.abspath(args.prefix),
                               "layout-host.exe", "--plugin", "qv_sndhub.p", "--script",
                               "script.txt"], cwd=folder, capture_output=True, timeout=120)
        stderr = proc.stderr.decode("latin-1").replace("\r\n", "\n").splitlines()
        faults = []
        if proc.returncode != 1:
            faults.append("exit status %d, expected 1" % proc.returncode)
        plugin_lines = [line for line in stderr if line.startswith("layout-host: plugin ")]
        if plugin_lines != [expected]:
            faults.append("said %r, expected %r" % (plugin_lines, [expected]))
        print("%s %s" % ("ok  " if not faults else "FAIL", name))
        for fault in faults:
            print("     " + fault)
        failed += bool(faults)
    print("%d-bit build: %d of %d cases passed" % (args.bits, len(CASES[args.bits]) - failed,
                                                   len(CASES[args.bits])))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
