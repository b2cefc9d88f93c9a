#!/usr/bin/env python3
"""layout-host.exe under Wine, with a plugin that Windows will not load: the
host must say what keeps it from loading, not only Windows' "module not
found" about a file that is there.

    run_load_failures.py --build build/win32 --bits 32 --wine-env scripts/wine-env.sh
                         --prefix PREFIX --work DIR

Each case is a fresh folder holding layout-host.exe and qv_sndhub.p from the
Windows build tree, and the case's sound DLL (fmod.dll on 32-bit, fmod64.dll
on 64-bit), or none. The host runs the script "list" there and must end with
status 1 and print exactly the expected error line about the plugin."""
import argparse
import os
import shutil
import subprocess
import sys

# For each bitness: (name, the sound DLL put beside the plugin, its folder in
# the build tree or None; the error line)
CASES = {
    32: [
        ("no fmod.dll", None,
         "layout-host: plugin qv_sndhub.p: cannot be loaded: it imports fmod.dll, which Windows "
         "cannot find: put fmod.dll beside layout-host.exe or in a folder on the PATH"),
        ("an fmod.dll of a release before 3.70", "wine-tests/before-3.70",
         "layout-host: plugin qv_sndhub.p: cannot be loaded: it imports _FSOUND_Stream_Open@16 "
         "from fmod.dll, which has no such function (QV_SndHub needs fmod.dll of FMOD 3.70 to "
         "3.75)"),
        ("an fmod.dll that needs a missing DLL", "wine-tests/needs-missing",
         "layout-host: plugin qv_sndhub.p: cannot be loaded: it imports fmod.dll, which imports "
         "qv-missing.dll, which Windows cannot find: put qv-missing.dll beside layout-host.exe "
         "or in a folder on the PATH"),
    ],
    64: [
        ("no fmod64.dll", None,
         "layout-host: plugin qv_sndhub.p: cannot be loaded: it imports fmod64.dll, which "
         "Windows cannot find: put fmod64.dll beside layout-host.exe or in a folder on the PATH"),
        ("an fmod64.dll without FSOUND_Stream_Open", "wine-tests/before-3.70",
         "layout-host: plugin qv_sndhub.p: cannot be loaded: it imports FSOUND_Stream_Open "
         "from fmod64.dll, which has no such function (QV_SndHub needs fmod64.dll of FMOD 3.72 "
         "to 3.75)"),
        ("an fmod64.dll that needs a missing DLL", "wine-tests/needs-missing",
         "layout-host: plugin qv_sndhub.p: cannot be loaded: it imports fmod64.dll, which "
         "imports qv-missing.dll, which Windows cannot find: put qv-missing.dll beside "
         "layout-host.exe or in a folder on the PATH"),
    ],
}
SOUND_DLL = {32: "fmod.dll", 64: "fmod64.dll"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("--build", "--wine-env", "--prefix", "--work"):
        parser.add_argument(name, required=True)
    parser.add_argument("--bits", type=int, choices=sorted(CASES), required=True)
    args = parser.parse_args()
    sound_dll = SOUND_DLL[args.bits]
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    failed = 0
    for number, (name, dll_folder, expected) in enumerate(CASES[args.bits], 1):
        folder = os.path.join(work, "case%d" % number)
        os.makedirs(folder)
        for built in ("layout-host.exe", "qv_sndhub.p"):
            shutil.copyfile(os.path.join(args.build, built), os.path.join(folder, built))
        if dll_folder:
            shutil.copyfile(os.path.join(args.build, dll_folder, sound_dll),
                            os.path.join(folder, sound_dll))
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
