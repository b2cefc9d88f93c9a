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
  1. layout-host.exe from the kit runs the plugin and the kit's example_peer.p,
     loaded as GUIDE.txt's command loads it;
  2. run 1 once more with a fmod.dll that exports only the sound library's
     own functions, as the real one does: layout-host.exe must do without
     the stand-in's manual clock (time then passes in real time);
  3. the example is built again from the kit's own source and header with
     GUIDE.txt's POSIX shell command, taken from its text and run by sh
     exactly as printed (it names the mingw-w64 cross compiler), and the
     build that it writes runs as in 1;
  4. the same with GUIDE.txt's cmd.exe command, run exactly as printed by
     Wine's cmd from a batch file. The compiler it names is a batch file of
     the kit's folder there, which records the arguments as cmd passes them;
     the cross compiler then builds with those arguments (a backslash in a
     path becomes a slash), and that build runs as in 1.
Before each build the kit's example_peer.p is removed, so a command that
writes any other file fails. Each run must print exactly the expected lines
and make exactly the expected sound library calls."""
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
          "exec PeerDemo where", "exec PeerDemo volume 64", "list", "quit"]
PRINTED = [
    "1: QV_SndHub: INIT", "2: PeerDemo: 0 orders sent, no report heard",
    "PeerDemo sends load tone.bin", "PeerDemo sends seek 0.25",
    "Time 255", "PeerDemo heard Time 255",
    "PeerDemo asks for the position", "Time 255", "PeerDemo heard Time 255",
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
    "FSOUND_Stream_GetTime(S1) = 51000", "FSOUND_Stream_GetLengthMs(S1) = 200000",
    "FSOUND_SetVolume(1, 64) = 1",
    "FSOUND_Stream_Close(S1) = 1 [block unchanged]", "FSOUND_Close()"]


def fnv1a(data):
    value = 2166136261
    for byte in data:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return "%08x" % value


# The paragraphs of GUIDE.txt that introduce its build command for each
# shell; the command is the indented block that follows.
GUIDE_SHELLS = {"cmd": "In a Windows command prompt (cmd.exe)", "posix": "In a POSIX shell"}
# The peer that GUIDE.txt has layout-host.exe load.
GUIDE_PEER = "example\\example_peer.p"


def guide_block(lines, opening):
    """The lines of the indented block after the paragraph that begins with
    `opening`, exactly as printed (indent included)."""
    for i, line in enumerate(lines):
        if line.startswith(opening):
            rest = lines[i:]
            start = next((j for j, more in enumerate(rest) if more.startswith("  ")), None)
            if start is None or rest[start - 1].strip():
                break
            end = next((j for j in range(start, len(rest)) if not rest[j].strip()), len(rest))
            return rest[start:end]
    raise SystemExit("GUIDE.txt gives no command after \"%s\"" % opening)


def guide_run_command(lines):
    """The words of GUIDE.txt's command that loads the plugin and a peer."""
    for line in lines:
        words = line.split()
        if words[:1] == ["layout-host.exe"] and "--plugin" in words:
            return words
    raise SystemExit("GUIDE.txt gives no layout-host.exe command")


def without_clock(lines):
    """What the run gives with a fmod.dll that has no manual clock, as the
    real one has none: `wait` sleeps, and the library's time stands still."""
    lines = [line for line in lines if line != "[host] wait 1000"]
    return [line.replace("Time 255", "Time 250").replace("= 51000", "= 50000") for line in lines]


def build_with_sh(_args, folder, block):
    """Runs the POSIX block as printed with sh in the kit's folder; faults."""
    with open(os.path.join(folder, "build-posix.sh"), "w") as out:
        out.write("".join(line + "\n" for line in block))
    proc = subprocess.run(["sh", "build-posix.sh"], cwd=folder, capture_output=True, text=True)
    if proc.returncode != 0 or proc.stdout or proc.stderr:
        return ["sh gave status %d and printed %r %r" % (proc.returncode, proc.stdout, proc.stderr)]
    return []


def build_with_cmd(args, folder, block):
    """Runs the cmd.exe block as printed with Wine's cmd in the kit's folder,
    where the compiler it names records its arguments; then builds with
    those. Returns faults."""
    compiler = block[0].split()[0]
    if shutil.which(compiler) is None:
        return ["the cmd.exe command names %s, which is not the cross compiler here" % compiler]
    recorded = os.path.join(folder, "compiler-arguments.txt")
    with open(os.path.join(folder, compiler + ".bat"), "wb") as out:
        out.write(b"@echo %*> compiler-arguments.txt\r\n")
    with open(os.path.join(folder, "build-cmd.bat"), "wb") as out:
        out.write("".join(line + "\r\n" for line in block).encode("latin-1"))
    proc = subprocess.run([args.wine_env, args.prefix, "cmd", "/c", "build-cmd.bat"], cwd=folder,
                          capture_output=True, timeout=120)
    os.remove(os.path.join(folder, compiler + ".bat"))
    if proc.returncode != 0 or not os.path.exists(recorded):
        return ["Wine's cmd gave status %d and recorded no arguments: %r" % (proc.returncode,
                                                                            proc.stderr)]
    with open(recorded, encoding="latin-1") as text:
        words = text.read().split()
    os.remove(recorded)
    # cmd hands the paths over as Windows writes them; here the separator is /.
    build = subprocess.run([compiler] + [word.replace("\\", "/") for word in words], cwd=folder,
                           capture_output=True, text=True)
    if build.returncode != 0 or build.stderr:
        return ["%s %s gave status %d:\n%s" % (compiler, " ".join(words), build.returncode,
                                               build.stderr)]
    return []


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

    with open(os.path.join(folder, "GUIDE.txt"), encoding="latin-1") as guide:
        lines = guide.read().splitlines()
    run_words = guide_run_command(lines)
    peer = run_words[-1]
    if run_words != ["layout-host.exe", "--plugin", "qv_sndhub.p", "--plugin", GUIDE_PEER]:
        print("FAIL GUIDE.txt loads the peer with %s, expected ... --plugin %s"
              % (" ".join(run_words), GUIDE_PEER))
        return 1
    shipped = os.path.join(folder, "shipped_peer.p")
    shutil.copyfile(os.path.join(folder, "example", "example_peer.p"), shipped)

    failed = 0

    def report(faults, what):
        print("%s %s" % ("ok  " if not faults else "FAIL", what))
        for fault in faults:
            print("     " + fault)
        return bool(faults)

    failed += report(run_host(args, folder, peer, tone),
                     "the kit's example_peer.p with the plugin in the kit's layout-host.exe")

    # The same with a fmod.dll that exports only the library's functions.
    shutil.copyfile(os.path.join(args.win32, "wine-tests", "library-only", "fmod.dll"),
                    os.path.join(folder, "fmod.dll"))
    failed += report(run_host(args, folder, peer, tone, clock=False),
                     "the kit's layout-host.exe with a fmod.dll without the stand-in's clock")
    shutil.copyfile(args.recorder, os.path.join(folder, "fmod.dll"))

    # As GUIDE.txt says, in each shell: the kit's include folder and source,
    # written where the run above loads the peer from.
    for shell, build in (("posix", build_with_sh), ("cmd", build_with_cmd)):
        block = guide_block(lines, GUIDE_SHELLS[shell])
        written = os.path.join(folder, *peer.split("\\"))
        os.remove(written)
        faults = build(args, folder, block)
        if not faults and not os.path.exists(written):
            faults.append("the command did not write %s" % peer)
        if not faults:
            faults = run_host(args, folder, peer, tone)
        failed += report(faults, "the example built from the kit by GUIDE.txt's %s command:\n%s"
                         % (shell, "\n".join("     | " + line for line in block)))
        shutil.copyfile(shipped, written)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
