#!/usr/bin/env python3
"""Unpacks the peer kit that `make dist` writes and uses it as a peer
developer would, under Wine.

    run_peer_kit.py --dist-script scripts/dist.sh --win32 build/win32
                    --wine-env scripts/wine-env.sh --prefix PREFIX --work DIR

scripts/dist.sh packs the win32 tree's files into WORK/dist (the kit,
qv_sndhub-peer-kit-VERSION-win32.zip, and the users' qv_sndhub-VERSION-win32.zip,
VERSION being the one in the win32 tree's version.txt), refusing
what it must not pack. Both zips are unpacked into one folder; the recording test
fmod.dll, which neither may contain, is put beside them. Then:
  1. layout-host.exe from the kit runs the plugin and the kit's example_peer.p;
  2. the example is built again from the kit's own source and header with
     the command GUIDE.txt gives, and that build runs the same way;
  3. run 1 once more with a fmod.dll that exports only the sound library's
     own functions, as the real one does: layout-host.exe must do without
     the stand-in's manual clock (time then passes in real time).
Each run must print exactly the expected lines and make exactly the expected
sound library calls."""
import argparse
import os
import shutil
import subprocess
import sys
import zipfile

KIT = "qv_sndhub-peer-kit-{version}-win32.zip"
USER_ZIP = "qv_sndhub-{version}-win32.zip"
KIT_FILES = ["GUIDE.txt", "example/example_peer.c", "example/example_peer.p",
             "include/control/control_message.h", "layout-host.exe"]

SCRIPT = ["list", "exec PeerDemo load tone.bin", "exec PeerDemo seek 0.25", "wait 1000", "time",
          "exec PeerDemo volume 64", "list", "quit"]
PRINTED = [
    "1: QV_SndHub: INIT", "2: PeerDemo: 0 orders sent, no report heard",
    "PeerDemo sends load tone.bin", "PeerDemo sends seek 0.25",
    "Time 255", "PeerDemo heard Time 255",
    "PeerDemo sends volume 64",
    "1: QV_SndHub: tone.bin", "2: PeerDemo: 3 orders sent, last report Time 255"]
CALLS = [
    "FSOUND_SetOutput(1) = 1", "FSOUND_SetDriver(0) = 1", "FSOUND_Init(44100, 64, 0) = 1",
    "FSOUND_Stream_SetBufferSize(1000) = 1",
    "FSOUND_Stream_Open(<2048 bytes fnv1a {fnv}>, 0xA8000, 0, 2048) = S1",
    "FSOUND_Stream_PlayEx(-1, S1, null, 1) = 1", "FSOUND_SetPaused(1, 0) = 1",
    "FSOUND_Stream_GetLengthMs(S1) = 200000", "FSOUND_Stream_SetTime(S1, 50000) = 1",
    "[host] wait 1000",
    "FSOUND_Stream_GetTime(S1) = 51000", "FSOUND_Stream_GetLengthMs(S1) = 200000",
    "FSOUND_SetVolume(1, 64) = 1",
    "FSOUND_Stream_Close(S1) = 1 [block unchanged]", "FSOUND_Close()"]


def fnv1a(data):
    value = 2166136261
    for byte in data:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return "%08x" % value


def guide_build_command(guide):
    """The mingw-w64 command of GUIDE.txt, joined from its continued lines."""
    lines = guide.splitlines()
    for i, line in enumerate(lines):
        if line.strip().startswith("i686-w64-mingw32-gcc"):
            words = line.split()
            for more in lines[i + 1:]:
                if not more.startswith("      "):
                    break
                words += more.split()
            return words
    raise SystemExit("GUIDE.txt names no i686-w64-mingw32-gcc command")


def without_clock(lines):
    """What the run gives with a fmod.dll that has no manual clock, as the
    real one has none: `wait` sleeps, and the library's time stands still."""
    lines = [line for line in lines if line != "[host] wait 1000"]
    return [line.replace("Time 255", "Time 250").replace("= 51000", "= 50000") for line in lines]


def run_host(args, folder, peer, tone, clock=True):
    log = os.path.join(folder, "calls.log")
    if os.path.exists(log):
        os.remove(log)
    with open(os.path.join(folder, "script.txt"), "w") as out:
        out.write("".join(line + "\n" for line in SCRIPT))
    env = dict(os.environ, QV_FSOUND_LOG="calls.log", QV_FSOUND_LENGTH_MS="200000")
    env.pop("QV_FSOUND_INIT_ERROR", None)
    command = [args.wine_env, args.prefix, "layout-host.exe", "--plugin", "qv_sndhub.p",
               "--plugin", peer, "--script", "script.txt"]
    proc = subprocess.run(command, cwd=folder, env=env, capture_output=True, timeout=120)
    stdout = proc.stdout.decode("latin-1").replace("\r\n", "\n")
    stderr = proc.stderr.decode("latin-1").replace("\r\n", "\n")
    faults = []
    if proc.returncode != 0:
        faults.append("exit status %d; standard error:\n%s" % (proc.returncode, stderr))
    printed = PRINTED if clock else without_clock(PRINTED)
    if stdout.splitlines() != printed:
        faults.append("printed %r, expected %r" % (stdout.splitlines(), printed))
    calls = open(log, encoding="latin-1").read().splitlines() if os.path.exists(log) else []
    wanted = [call.replace("{fnv}", fnv1a(tone)) for call in (CALLS if clock else
                                                              without_clock(CALLS))]
    if calls != wanted:
        faults.append("sound library calls %r, expected %r" % (calls, wanted))
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("--dist-script", "--win32", "--wine-env", "--prefix", "--work"):
        parser.add_argument(name, required=True)
    parser.add_argument("--cc", default="i686-w64-mingw32-gcc")
    args = parser.parse_args()
    args.prefix = os.path.abspath(args.prefix)
    args.wine_env = os.path.abspath(args.wine_env)
    args.recorder = os.path.join(args.win32, "wine-tests", "fmod.dll")

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    args.dist = os.path.join(work, "dist")
    folder = os.path.join(work, "unpacked")
    os.makedirs(folder)
    packed = subprocess.run([args.dist_script], capture_output=True, text=True,
                            env=dict(os.environ, QV_DIST_DIR=args.dist,
                                     QV_WIN32_BUILD_DIR=os.path.abspath(args.win32)))
    if packed.returncode != 0:
        print("FAIL %s:\n%s%s" % (args.dist_script, packed.stdout, packed.stderr))
        return 1
    with open(os.path.join(args.win32, "version.txt")) as source:
        version = source.read().strip()
    packed_names = sorted(os.path.basename(name) for name in os.listdir(args.dist)
                          if name.endswith(".zip"))
    wanted_names = sorted([KIT.format(version=version), USER_ZIP.format(version=version)])
    if packed_names != wanted_names:
        print("FAIL make dist wrote %s, expected %s" % (packed_names, wanted_names))
        return 1
    with zipfile.ZipFile(os.path.join(args.dist, KIT.format(version=version))) as kit:
        names = sorted(kit.namelist())
        if names != KIT_FILES:
            print("FAIL the kit holds %s, expected %s" % (names, KIT_FILES))
            return 1
        kit.extractall(folder)
    with zipfile.ZipFile(os.path.join(args.dist, USER_ZIP.format(version=version))) as user:
        user.extract("qv_sndhub.p", folder)
        note = user.read("README.txt").decode("latin-1")
    # The users' note names its version and the kit by its name.
    for text in ("Version %s" % version, KIT.format(version=version)):
        if text not in note:
            print("FAIL the install note does not say %r" % text)
            return 1
    shutil.copyfile(args.recorder, os.path.join(folder, "fmod.dll"))
    tone = bytes((i * 7 + 3) & 0xFF for i in range(2048))
    with open(os.path.join(folder, "tone.bin"), "wb") as out:
        out.write(tone)

    failed = 0
    faults = run_host(args, folder, "example\\example_peer.p", tone)
    print("%s the kit's example_peer.p with the plugin in the kit's layout-host.exe"
          % ("ok  " if not faults else "FAIL"))
    for fault in faults:
        print("     " + fault)
    failed += bool(faults)

    # As GUIDE.txt says: mingw-w64, the kit's include folder, the kit's source.
    with open(os.path.join(folder, "GUIDE.txt"), encoding="latin-1") as guide:
        command = guide_build_command(guide.read())
    command = [args.cc] + [w.replace("\\", "/") for w in command[1:]]
    command = [w if w != "example_peer.p" else "rebuilt_peer.p" for w in command]
    build = subprocess.run(command + ["-Werror"], cwd=folder, capture_output=True, text=True)
    if build.returncode != 0:
        print("FAIL building the example from the kit: %s\n%s" % (" ".join(command), build.stderr))
        return 1
    faults = run_host(args, folder, "rebuilt_peer.p", tone)
    print("%s the example rebuilt from the kit (%s)" % ("ok  " if not faults else "FAIL",
                                                       " ".join(command)))
    for fault in faults:
        print("     " + fault)
    failed += bool(faults)

    # The same with a fmod.dll that exports only the library's functions.
    shutil.copyfile(os.path.join(args.win32, "wine-tests", "library-only", "fmod.dll"),
                    os.path.join(folder, "fmod.dll"))
    faults = run_host(args, folder, "example\\example_peer.p", tone, clock=False)
    print("%s the kit's layout-host.exe with a fmod.dll without the stand-in's clock"
          % ("ok  " if not faults else "FAIL"))
    for fault in faults:
        print("     " + fault)
    failed += bool(faults)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
