#!/usr/bin/env python3
"""Unpacks the zips that `make dist` writes and uses the peer kit as a peer
developer would, under Wine, with the 32-bit and the 64-bit build alike.

    run_peer_kit.py --dist-script scripts/dist.sh --win32 build/win32 --win64 build/win64
                    --wine-env scripts/wine-env.sh --prefix PREFIX --prefix64 PREFIX64
                    --work DIR

scripts/dist.sh packs the two trees' files into WORK/dist (the kit,
qv_sndhub-peer-kit-VERSION-windows.zip, and the users'
qv_sndhub-VERSION-windows.zip, VERSION being the one in the trees'
version.txt), refusing what it must not pack. Both zips are unpacked into
one folder, as GUIDE.txt says, which puts each qv_sndhub.p beside the
layout-host.exe of its bitness; the recording test sound DLL of each
bitness, which neither zip may contain, is put beside that host (fmod.dll
from the win32 tree in win32, fmod64.dll from the win64 tree in win64).
Then, for each bitness (the 32-bit programs in the 32-bit Wine prefix
PREFIX, the 64-bit ones in the 64-bit prefix PREFIX64):
  1. the kit's layout-host.exe runs the plugin and the kit's example_peer.p
     of that bitness, loaded by GUIDE.txt's command for it, as printed;
  2. run 1 once more with a sound DLL that exports only the sound library's
     own functions, as the real one does: layout-host.exe must do without
     the stand-in's manual clock (time then passes in real time);
  3. the example is built again from the kit's own source and header with
     each of GUIDE.txt's build commands for that bitness, taken from its
     text, and each build runs as in 1. The POSIX shell command is run by sh
     exactly as printed (it names the mingw-w64 cross compiler). The cmd.exe
     command is run exactly as printed by Wine's cmd from a batch file; the
     compiler it names is a batch file of the kit's folder there, which
     records the arguments as cmd passes them, and the cross compiler then
     builds with those arguments (a backslash in a path becomes a slash).
GUIDE.txt must print exactly one build command for each shell and bitness,
and nothing else in its build section. Before each build the kit's
example_peer.p of that bitness is removed, so a command that writes any
other file fails. Each run must print exactly the expected lines and make
exactly the expected sound library calls: the same on both bitnesses."""
import argparse
import os
import shutil
import subprocess
import sys
import zipfile

KIT = "qv_sndhub-peer-kit-{version}-windows.zip"
USER_ZIP = "qv_sndhub-{version}-windows.zip"
KIT_FILES = ["GUIDE.txt", "example/example_peer.c", "example/win32/example_peer.p",
             "example/win64/example_peer.p", "include/control/control_message.h",
             "win32/layout-host.exe", "win64/layout-host.exe"]
USER_FILES = ["README.txt", "win32/qv_sndhub.p", "win64/qv_sndhub.p"]

# Each bitness: the sound DLL that its plugin imports, and the words of
# GUIDE.txt's command that runs the plugin and the example in its host.
BITNESSES = {
    "win32": {"dll": "fmod.dll",
              "run": ["win32\\layout-host.exe", "--plugin", "win32\\qv_sndhub.p",
                      "--plugin", "example\\win32\\example_peer.p"]},
    "win64": {"dll": "fmod64.dll",
              "run": ["win64\\layout-host.exe", "--plugin", "win64\\qv_sndhub.p",
                      "--plugin", "example\\win64\\example_peer.p"]},
}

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


# The paragraphs of GUIDE.txt that introduce its build commands for each
# shell, and the endings of the paragraphs that say a command's bitness;
# the command is the indented block that follows.
GUIDE_SHELLS = {"cmd": "In a Windows command prompt (cmd.exe)", "posix": "In a POSIX shell"}
GUIDE_BITNESS = {"win32": "for 32-bit Windows:", "win64": "for 64-bit Windows:"}
GUIDE_BUILD_SECTION = "Building a peer against the header"


def guide_paragraphs(lines):
    """GUIDE.txt's lines in paragraphs: runs of lines between blank lines."""
    paragraphs, current = [], []
    for line in lines + [""]:
        if line.strip():
            current.append(line)
        elif current:
            paragraphs.append(current)
            current = []
    return paragraphs


def is_title(paragraph):
    return len(paragraph) >= 2 and set(paragraph[1]) == {"-"}


def guide_build_commands(lines):
    """{(shell, bitness): block} for every indented block of GUIDE.txt's
    build section, the lines exactly as printed (indent included). Exits
    when a block says no shell or bitness, or when one of the four is
    missing or printed twice."""
    paragraphs = guide_paragraphs(lines)
    start = next((i for i, paragraph in enumerate(paragraphs)
                  if is_title(paragraph) and paragraph[0] == GUIDE_BUILD_SECTION), None)
    if start is None:
        raise SystemExit("GUIDE.txt has no section \"%s\"" % GUIDE_BUILD_SECTION)
    commands, shell, previous = {}, None, None
    for paragraph in paragraphs[start + 1:]:
        if is_title(paragraph):
            break
        if not all(line.startswith("  ") for line in paragraph):
            shell = next((name for name, opening in GUIDE_SHELLS.items()
                          if paragraph[0].startswith(opening)), shell)
            previous = paragraph
            continue
        bitness = next((name for name, ending in GUIDE_BITNESS.items()
                        if previous and previous[-1].endswith(ending)), None)
        if shell is None or bitness is None:
            raise SystemExit("GUIDE.txt prints a build command for no shell or bitness:\n%s"
                             % "\n".join(paragraph))
        if (shell, bitness) in commands:
            raise SystemExit("GUIDE.txt prints two %s commands for %s" % (shell, bitness))
        commands[(shell, bitness)] = paragraph
        previous = None
    wanted = [(shell, bitness) for shell in GUIDE_SHELLS for bitness in BITNESSES]
    missing = [pair for pair in wanted if pair not in commands]
    if missing:
        raise SystemExit("GUIDE.txt prints no build command for %s"
                         % ", ".join("%s on %s" % pair for pair in missing))
    return commands


def guide_run_commands(lines):
    """The words of each of GUIDE.txt's commands that load the plugin and a
    peer into a layout-host.exe, in the order printed."""
    found = []
    for line in lines:
        words = line.split()
        if words[:1] and words[0].endswith("layout-host.exe") and "--plugin" in words:
            found.append(words)
    return found


def without_clock(lines):
    """What the run gives with a fmod.dll that has no manual clock, as the
    real one has none: `wait` sleeps, and the library's time stands still."""
    lines = [line for line in lines if line != "[host] wait 1000"]
    return [line.replace("Time 255", "Time 250").replace("= 51000", "= 50000") for line in lines]


def wine(args, bitness, command, **options):
    """Runs a Windows command under Wine in the prefix of its bitness."""
    env = dict(options.pop("env", os.environ), WINEARCH=bitness)
    prefix = args.prefix64 if bitness == "win64" else args.prefix
    return subprocess.run([args.wine_env, prefix] + command, env=env, capture_output=True,
                          timeout=120, **options)


def build_with_sh(_args, _bitness, folder, block):
    """Runs the POSIX block as printed with sh in the kit's folder; faults."""
    with open(os.path.join(folder, "build-posix.sh"), "w") as out:
        out.write("".join(line + "\n" for line in block))
    proc = subprocess.run(["sh", "build-posix.sh"], cwd=folder, capture_output=True, text=True)
    if proc.returncode != 0 or proc.stdout or proc.stderr:
        return ["sh gave status %d and printed %r %r" % (proc.returncode, proc.stdout, proc.stderr)]
    return []


def build_with_cmd(args, bitness, folder, block):
    """Runs the cmd.exe block as printed with Wine's cmd in the kit's folder,
    where the compiler it names records its arguments; then builds with
    those. Returns faults."""
    compiler = block[0].split()[0]
    if shutil.which(compiler) is None:
        return ["the cmd.exe command names %s, which is not a cross compiler here" % compiler]
    recorded = os.path.join(folder, "compiler-arguments.txt")
    with open(os.path.join(folder, compiler + ".bat"), "wb") as out:
        out.write(b"@echo %*> compiler-arguments.txt\r\n")
    with open(os.path.join(folder, "build-cmd.bat"), "wb") as out:
        out.write("".join(line + "\r\n" for line in block).encode("latin-1"))
    proc = wine(args, bitness, ["cmd", "/c", "build-cmd.bat"], cwd=folder)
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


def run_host(args, bitness, folder, tone, clock=True):
    """Runs GUIDE.txt's command for BITNESS in the kit's folder with the
    script; returns faults."""
    log = os.path.join(folder, "calls.log")
    if os.path.exists(log):
        os.remove(log)
    with open(os.path.join(folder, "script.txt"), "w") as out:
        out.write("".join(line + "\n" for line in SCRIPT))
    env = dict(os.environ, QV_FSOUND_LOG="calls.log", QV_FSOUND_LENGTH_MS="200000")
    env.pop("QV_FSOUND_INIT_ERROR", None)
    # The program as Linux names it; its arguments as printed.
    run = BITNESSES[bitness]["run"]
    command = [run[0].replace("\\", "/")] + run[1:] + ["--script", "script.txt"]
    proc = wine(args, bitness, command, cwd=folder, env=env)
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


def pack(args, version):
    """Runs the dist script into WORK/dist; returns faults."""
    packed = subprocess.run([args.dist_script], capture_output=True, text=True,
                            env=dict(os.environ, QV_DIST_DIR=args.dist,
                                     QV_WIN32_BUILD_DIR=os.path.abspath(args.win32),
                                     QV_WIN64_BUILD_DIR=os.path.abspath(args.win64)))
    if packed.returncode != 0:
        return ["%s:\n%s%s" % (args.dist_script, packed.stdout, packed.stderr)]
    packed_names = sorted(name for name in os.listdir(args.dist) if name.endswith(".zip"))
    wanted_names = sorted([KIT.format(version=version), USER_ZIP.format(version=version)])
    if packed_names != wanted_names:
        return ["make dist wrote %s, expected %s" % (packed_names, wanted_names)]
    return []


def unpack(args, version, folder):
    """Both zips into FOLDER, as GUIDE.txt says; returns faults."""
    kit_zip = KIT.format(version=version)
    for name, files in ((kit_zip, KIT_FILES), (USER_ZIP.format(version=version), USER_FILES)):
        with zipfile.ZipFile(os.path.join(args.dist, name)) as packed:
            names = sorted(packed.namelist())
            if names != files:
                return ["%s holds %s, expected %s" % (name, names, files)]
            packed.extractall(folder)
    # The users' note: Windows line ends, its version, the kit by its name,
    # each plugin by its folder, and the 64-bit sound DLL.
    with open(os.path.join(folder, "README.txt"), "rb") as text:
        note = text.read().decode("ascii")
    if note.replace("\r\n", "").count("\n") or not note.endswith("\r\n"):
        return ["the install note has lines that do not end in CR LF"]
    for text in ("Version %s" % version, kit_zip, "win32\\qv_sndhub.p", "win64\\qv_sndhub.p",
                 "fmod.dll", "fmod64.dll"):
        if text not in note:
            return ["the install note does not say %r" % text]
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("--dist-script", "--win32", "--win64", "--wine-env", "--prefix", "--prefix64",
                 "--work"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    args.prefix = os.path.abspath(args.prefix)
    args.prefix64 = os.path.abspath(args.prefix64)
    args.wine_env = os.path.abspath(args.wine_env)
    trees = {"win32": args.win32, "win64": args.win64}

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    args.dist = os.path.join(work, "dist")
    folder = os.path.join(work, "unpacked")
    os.makedirs(folder)
    with open(os.path.join(args.win32, "version.txt")) as source:
        version = source.read().strip()
    faults = pack(args, version) or unpack(args, version, folder)
    if faults:
        print("FAIL " + faults[0])
        return 1

    tone = bytes((i * 7 + 3) & 0xFF for i in range(2048))
    with open(os.path.join(folder, "tone.bin"), "wb") as out:
        out.write(tone)
    with open(os.path.join(folder, "GUIDE.txt"), encoding="ascii") as guide:
        lines = guide.read().splitlines()
    run_words = guide_run_commands(lines)
    wanted_runs = [bitness["run"] for bitness in BITNESSES.values()]
    if run_words != wanted_runs:
        print("FAIL GUIDE.txt runs the host with %s, expected %s"
              % ([" ".join(words) for words in run_words],
                 [" ".join(words) for words in wanted_runs]))
        return 1
    builds = guide_build_commands(lines)

    failed = 0

    def report(faults, what):
        print("%s %s" % ("ok  " if not faults else "FAIL", what))
        for fault in faults:
            print("     " + fault)
        return bool(faults)

    for bitness, facts in BITNESSES.items():
        # The recording sound DLL beside the host, where GUIDE.txt puts the
        # real one.
        beside_host = os.path.join(folder, bitness, facts["dll"])
        recorder = os.path.join(trees[bitness], "wine-tests", facts["dll"])
        shutil.copyfile(recorder, beside_host)
        peer = os.path.join(folder, *facts["run"][-1].split("\\"))
        shipped = os.path.join(folder, "shipped_peer_%s.p" % bitness)
        shutil.copyfile(peer, shipped)

        failed += report(run_host(args, bitness, folder, tone),
                         "%s: the kit's example_peer.p with the plugin in the kit's "
                         "layout-host.exe" % bitness)

        # The same with a sound DLL that exports only the library's functions.
        shutil.copyfile(os.path.join(trees[bitness], "wine-tests", "library-only", facts["dll"]),
                        beside_host)
        failed += report(run_host(args, bitness, folder, tone, clock=False),
                         "%s: the kit's layout-host.exe with a %s without the stand-in's clock"
                         % (bitness, facts["dll"]))
        shutil.copyfile(recorder, beside_host)

        # As GUIDE.txt says, in each shell: the kit's include folder and
        # source, written where the runs above load the peer from.
        for shell, build in (("posix", build_with_sh), ("cmd", build_with_cmd)):
            block = builds[(shell, bitness)]
            os.remove(peer)
            faults = build(args, bitness, folder, block)
            if not faults and not os.path.exists(peer):
                faults.append("the command did not write %s" % facts["run"][-1])
            if not faults:
                faults = run_host(args, bitness, folder, tone)
            failed += report(faults, "%s: the example built from the kit by GUIDE.txt's %s "
                             "command:\n%s" % (bitness, shell,
                                               "\n".join("     | " + line for line in block)))
            shutil.copyfile(shipped, peer)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
