#!/usr/bin/env python3
"""layout-host.exe under Wine, with a plugin that Windows will not load: the
host must say what keeps it from loading, not only Windows' "module not
found" about a file that is there.

    run_load_failures.py --win32 build/win32 --wine-env scripts/wine-env.sh
                         --prefix PREFIX --work DIR

Each case is a fresh folder holding layout-host.exe and qv_sndhub.p from the
win32 build (or the case's own DLL as qv_sndhub.p), and the case's fmod.dll
(or none). The host runs the script "list" there and must end with status 1
and print exactly the expected error line about the plugin; {folder} in it
stands for the case's folder as Windows names it."""
import argparse
import os
import shutil
import subprocess
import sys

X86_64_DLL = "wine-tests/x86-64/x86_64.dll"

# (name, the fmod.dll put beside the plugin, relative to the win32 tree, or
# None; the error line; the file put as qv_sndhub.p, when not the plugin)
CASES = [
    ("no fmod.dll", None,
     "layout-host: plugin qv_sndhub.p: cannot be loaded: it imports fmod.dll, which Windows "
     "cannot find: put fmod.dll beside layout-host.exe or in a folder on the PATH"),
    ("an fmod.dll of a release before 3.70", "wine-tests/before-3.70/fmod.dll",
     "layout-host: plugin qv_sndhub.p: cannot be loaded: it imports _FSOUND_Stream_Open@16 "
     "from fmod.dll, which has no such function (QV_SndHub needs fmod.dll of FMOD 3.70 to "
     "3.75)"),
    ("an fmod.dll that needs a missing DLL", "wine-tests/needs-missing/fmod.dll",
     "layout-host: plugin qv_sndhub.p: cannot be loaded: it imports fmod.dll, which imports "
     "qv-missing.dll, which Windows cannot find: put qv-missing.dll beside layout-host.exe or "
     "in a folder on the PATH"),
    ("a 64-bit plugin", None,
     "layout-host: plugin qv_sndhub.p: cannot be loaded: qv_sndhub.p is a 64-bit DLL; this "
     "layout-host.exe is 32-bit: use the 64-bit layout-host.exe (win64 folder)", X86_64_DLL),
    ("a 64-bit fmod.dll", X86_64_DLL,
     "layout-host: plugin qv_sndhub.p: cannot be loaded: it imports fmod.dll, and the fmod.dll "
     "that Windows finds ({folder}\\fmod.dll) is a 64-bit DLL; this layout-host.exe is 32-bit: "
     "put the 32-bit fmod.dll beside layout-host.exe instead"),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("--win32", "--wine-env", "--prefix", "--work"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    failed = 0
    for number, (name, dll, expected, *plugin) in enumerate(CASES, 1):
        folder = os.path.join(work, "case%d" % number)
        os.makedirs(folder)
        shutil.copyfile(os.path.join(args.win32, "layout-host.exe"),
                        os.path.join(folder, "layout-host.exe"))
        shutil.copyfile(os.path.join(args.win32, plugin[0] if plugin else "qv_sndhub.p"),
                        os.path.join(folder, "qv_sndhub.p"))
        # Wine shows the Unix root as drive Z:.
        expected = expected.replace("{folder}", "Z:" + folder.replace("/", "\\"))
        if dll:
            shutil.copyfile(os.path.join(args.win32, dll), os.path.join(folder, "fmod.dll"))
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
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
