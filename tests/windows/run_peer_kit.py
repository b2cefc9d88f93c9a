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
     of that bitness, loaded by each of GUIDE.txt's run commands for it, as
     printed, with the session on standard input. The cmd.exe command runs
     in Wine's cmd from a batch file. The POSIX shell command runs in sh,
     with a program "wine" first on the PATH that runs its arguments through
     scripts/wine-env.sh in the prefix of the bitness; the 32-bit one runs
     once more in the 64-bit prefix, which GUIDE.txt says runs both;
  2. the POSIX run once more with a sound DLL that exports only the sound
     library's own functions, as the real one does: layout-host.exe must do
     without the stand-in's manual clock (time then passes in real time);
  2a. the POSIX run once more with the kit's stand-in sound DLL
     (win32/standin/fmod.dll, win64/standin/fmod64.dll) copied beside the
     host, as GUIDE.txt says, with FSOUND_CLOCK=manual in front of the
     command, on a PCM WAV file: its first line on standard error says it
     is the stand-in, and the reports are those of the manual clock;
  3. the example is built again from the kit's own source and header with
     each of GUIDE.txt's build commands for that bitness, taken from its
     text, and each build runs as in 1, by the run command of the same
     shell. The POSIX shell command is run by sh exactly as printed (it
     names the mingw-w64 cross compiler). The cmd.exe command is run exactly
     as printed by Wine's cmd from a batch file; the compiler it names is a
     batch file of the kit's folder there, which records the arguments as
     cmd passes them, and the cross compiler then builds with those
     arguments (a backslash in a path becomes a slash).
GUIDE.txt must print exactly one build command and one run command for each
shell and bitness, and nothing else in those two sections. Before each build
the kit's example_peer.p of that bitness is removed, so a command that
writes any other file fails. Each run must print exactly the expected lines
and make exactly the expected sound library calls: the same on both bitnesses."""
import argparse
import math
import os
import shlex
import shutil
import struct
import subprocess
import sys
import wave
import zipfile


def program_stderr(raw):
    """What a program run under Wine wrote to standard error, less the lines
    that Wine itself writes there when a program meets its wine server while
    that is shutting down after the previous program ("wine client error:
    ..."): the program did nothing to cause them."""
    text = raw.decode("latin-1").replace("\r\n", "\n")
    return "".join(line for line in text.splitlines(True)
                   if not line.startswith("wine client error:"))

KIT = "qv_sndhub-peer-kit-{version}-windows.zip"
USER_ZIP = "qv_sndhub-{version}-windows.zip"
KIT_FILES = ["GUIDE.txt", "example/example_peer.c", "example/win32/example_peer.p",
             "example/win64/example_peer.p", "include/control/control_message.h",
             "win32/layout-host.exe", "win32/standin/fmod.dll", "win64/layout-host.exe",
             "win64/standin/fmod64.dll"]
USER_FILES = ["README.txt", "win32/qv_sndhub.p", "win64/qv_sndhub.p"]

# Each bitness: the sound DLL that its plugin imports, and the example peer
# that GUIDE.txt's run commands load (the file its build commands write).
BITNESSES = {
    "win32": {"dll": "fmod.dll", "peer": "example/win32/example_peer.p",
              "standin": "win32/standin/fmod.dll"},
    "win64": {"dll": "fmod64.dll", "peer": "example/win64/example_peer.p",
              "standin": "win64/standin/fmod64.dll"},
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


# The stand-in sound DLL's session: a PCM WAV file of 2 s (16-bit stereo,
# 44.1 kHz), sought to a quarter, then 1 s under the manual clock: 1500 ms of
# 2000. Its one line on standard error, at the first start of the library.
STANDIN_SCRIPT = ["exec PeerDemo load tone.wav", "exec PeerDemo seek 0.25", "wait 1000", "time",
                  "exec PeerDemo where", "list", "quit"]
STANDIN_PRINTED = [
    "PeerDemo sends load tone.wav", "PeerDemo sends seek 0.25",
    "Time 750", "PeerDemo heard Time 750",
    "PeerDemo asks for the position", "Time 750", "PeerDemo heard Time 750",
    "1: QV_SndHub: tone.wav", "2: PeerDemo: 2 orders sent, last report Time 750"]
STANDIN_SAYS = ("fsound: this is the QV_SndHub stand-in sound library, not FMOD: it plays into "
                "a WAV file or to nothing, never to a sound device")


def write_tone_wav(path):
    """2 s of a 441 Hz tone, 16-bit stereo PCM at 44100 Hz."""
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(44100)
        frames = bytearray()
        for i in range(2 * 44100):
            sample = int(12000 * math.sin(2 * math.pi * 441 * i / 44100))
            frames += struct.pack("<hh", sample, sample)
        out.writeframes(bytes(frames))


def run_standin(args, run, folder):
    """Runs the POSIX run command RUN with FSOUND_CLOCK=manual in front of
    it, as GUIDE.txt says, on the stand-in sound DLL; returns faults."""
    shell, block, prefix_bitness = run
    block = [block[0].replace("  ", "  FSOUND_CLOCK=manual ", 1)] + block[1:]
    with open(os.path.join(folder, "script.txt"), "w") as out:
        out.write("".join(line + "\n" for line in STANDIN_SCRIPT))
    env = dict(os.environ)
    for name in ("QV_FSOUND_LOG", "QV_FSOUND_LENGTH_MS", "FSOUND_CLOCK", "FSOUND_OUTPUT"):
        env.pop(name, None)
    proc = RUN_IN[shell](args, prefix_bitness, folder, block, env)
    stdout = proc.stdout.decode("latin-1").replace("\r\n", "\n")
    stderr = program_stderr(proc.stderr)
    faults = []
    if proc.returncode != 0:
        faults.append("exit status %d" % proc.returncode)
    if stderr.splitlines() != [STANDIN_SAYS]:
        faults.append("standard error %r, expected the one line %r" % (stderr, STANDIN_SAYS))
    if stdout.splitlines() != STANDIN_PRINTED:
        faults.append("printed %r, expected %r" % (stdout.splitlines(), STANDIN_PRINTED))
    return faults


def fnv1a(data):
    value = 2166136261
    for byte in data:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return "%08x" % value


# The paragraphs of GUIDE.txt that introduce its commands for each shell,
# and the endings of the paragraphs that say a command's bitness; the
# command is the indented block that follows. The build section's commands
# are for "32-bit Windows", the run section's for "the 32-bit host".
GUIDE_SHELLS = {"cmd": "In a Windows command prompt (cmd.exe)", "posix": "In a POSIX shell"}
GUIDE_BITNESS = {"win32": ("for 32-bit Windows:", "for the 32-bit host:"),
                 "win64": ("for 64-bit Windows:", "for the 64-bit host:")}
GUIDE_BUILD_SECTION = "Building a peer against the header"
GUIDE_RUN_SECTION = "Trying a peer with the plugin in layout-host.exe"

# What the two texts must tell their readers, section by section: (the
# start of a section's title, a phrase that section must hold, what the
# reader learns from it).
NOTE_SAYS = [
    ("What it does", "makes no sound on its own", "that the plugin needs a peer"),
    ("What it does", "comes with this one", "where the peer kit comes from"),
    ("The sound library", "no longer distributes", "where the sound library comes from"),
    ("The sound library", "Version tab", "how to check a copy of it"),
    ("The sound library", "FSOUND_Stream_Open", "which function a copy must have"),
    ("Installing", "Add Plugins", "how Layout is told about the plugin"),
    ("Installing", "any folder", "where the plugin may go"),
    ("Telling that it works", "INIT", "what a working plugin shows"),
]
GUIDE_SAYS = [
    ("The sound library", "no longer distributes", "where the sound library comes from"),
    ("The sound library", "Version tab", "how to check a copy of it"),
    ("The sound library", "FSOUND_Stream_Open", "which function a copy must have"),
    ("Running the kit on Linux with Wine", "WINEARCH=win32", "which prefix runs which host"),
]
# The note's material for developers, which comes after its title, below the
# artist's.
NOTE_DEVELOPER_SECTION = "For plugin developers"
NOTE_DEVELOPER_WORDS = ["typedef", "x87", "SSE2 registers", "memset", "ring->message"]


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


def sections(lines):
    """{title: the section's lines} of a text whose titles are underlined
    with dashes; the lines before the first title under the title ""."""
    found, title = {"": []}, ""
    for number, line in enumerate(lines):
        following = lines[number + 1] if number + 1 < len(lines) else ""
        if line.strip() and following and set(following) == {"-"}:
            title = line
            found[title] = []
        elif not (set(line) == {"-"} and number and lines[number - 1] == title):
            found[title].append(line)
    return found


def missing_says(lines, says, what):
    """Faults for each of SAYS that the text's section does not hold."""
    faults = []
    found = sections(lines)
    for start, phrase, reason in says:
        section = next((title for title in found if title.startswith(start)), None)
        if section is None:
            faults.append("%s has no section \"%s...\", which tells %s" % (what, start, reason))
        elif phrase not in " ".join(" ".join(found[section]).split()):
            faults.append("%s's section \"%s\" does not say %r (%s)" % (what, section, phrase,
                                                                        reason))
    return faults


def guide_commands(lines, section):
    """{(shell, bitness): block} for every indented block of one of
    GUIDE.txt's sections, the lines exactly as printed (indent included).
    Exits when a block says no shell or bitness, or when one of the four is
    missing or printed twice."""
    paragraphs = guide_paragraphs(lines)
    start = next((i for i, paragraph in enumerate(paragraphs)
                  if is_title(paragraph) and paragraph[0] == section), None)
    if start is None:
        raise SystemExit("GUIDE.txt has no section \"%s\"" % section)
    commands, shell, previous = {}, None, None
    for paragraph in paragraphs[start + 1:]:
        if is_title(paragraph):
            break
        if not all(line.startswith("  ") for line in paragraph):
            shell = next((name for name, opening in GUIDE_SHELLS.items()
                          if paragraph[0].startswith(opening)), shell)
            previous = paragraph
            continue
        bitness = next((name for name, endings in GUIDE_BITNESS.items()
                        if previous and previous[-1].endswith(endings)), None)
        if shell is None or bitness is None:
            raise SystemExit("GUIDE.txt's section \"%s\" prints a command for no shell or "
                             "bitness:\n%s" % (section, "\n".join(paragraph)))
        if (shell, bitness) in commands:
            raise SystemExit("GUIDE.txt's section \"%s\" prints two %s commands for %s"
                             % (section, shell, bitness))
        commands[(shell, bitness)] = paragraph
        previous = None
    wanted = [(shell, bitness) for shell in GUIDE_SHELLS for bitness in BITNESSES]
    missing = [pair for pair in wanted if pair not in commands]
    if missing:
        raise SystemExit("GUIDE.txt's section \"%s\" prints no command for %s"
                         % (section, ", ".join("%s on %s" % pair for pair in missing)))
    return commands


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


def wine_on_path(args, prefix_bitness, folder):
    """A folder that holds a program "wine" which runs its arguments
    through scripts/wine-env.sh in the prefix of PREFIX_BITNESS, for the
    POSIX commands that name wine as a user's shell finds it. The program
    puts the PATH back as it was, so wine-env.sh finds Wine's own."""
    programs = os.path.join(folder, "wine-" + prefix_bitness)
    os.makedirs(programs, exist_ok=True)
    prefix = args.prefix64 if prefix_bitness == "win64" else args.prefix
    with open(os.path.join(programs, "wine"), "w") as out:
        out.write("#!/bin/sh\nPATH=%s\nWINEARCH=%s\nexport PATH WINEARCH\nexec %s %s \"$@\"\n"
                  % tuple(shlex.quote(word) for word in (os.environ["PATH"], prefix_bitness,
                                                         args.wine_env, prefix)))
    os.chmod(os.path.join(programs, "wine"), 0o755)
    return programs


def run_with_sh(args, prefix_bitness, folder, block, env):
    """Runs the POSIX run command as printed with sh in the kit's folder,
    the session on standard input, and "wine" the prefix's."""
    with open(os.path.join(folder, "run-posix.sh"), "w") as out:
        out.write("".join(line + "\n" for line in block))
    env = dict(env, PATH=wine_on_path(args, prefix_bitness, folder) + os.pathsep + env["PATH"])
    with open(os.path.join(folder, "script.txt"), "rb") as script:
        return subprocess.run(["sh", "run-posix.sh"], cwd=folder, env=env, stdin=script,
                              capture_output=True, timeout=120)


def run_with_cmd(args, prefix_bitness, folder, block, env):
    """Runs the cmd.exe run command as printed with Wine's cmd from a batch
    file in the kit's folder, the session on standard input. (The batch
    file's first line keeps cmd from echoing the command.)"""
    with open(os.path.join(folder, "run-cmd.bat"), "wb") as out:
        out.write("".join(line + "\r\n" for line in ["@echo off"] + block).encode("latin-1"))
    with open(os.path.join(folder, "script.txt"), "rb") as script:
        return wine(args, prefix_bitness, ["cmd", "/c", "run-cmd.bat"], cwd=folder, env=env,
                    stdin=script)


RUN_IN = {"posix": run_with_sh, "cmd": run_with_cmd}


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


def run_host(args, run, folder, tone, clock=True):
    """Runs one of GUIDE.txt's run commands in the kit's folder with the
    session; RUN is (shell, the command's lines, the bitness of the Wine
    prefix). Returns faults."""
    shell, block, prefix_bitness = run
    log = os.path.join(folder, "calls.log")
    if os.path.exists(log):
        os.remove(log)
    with open(os.path.join(folder, "script.txt"), "w") as out:
        out.write("".join(line + "\n" for line in SCRIPT))
    env = dict(os.environ, QV_FSOUND_LOG="calls.log", QV_FSOUND_LENGTH_MS="200000")
    env.pop("QV_FSOUND_INIT_ERROR", None)
    proc = RUN_IN[shell](args, prefix_bitness, folder, block, env)
    stdout = proc.stdout.decode("latin-1").replace("\r\n", "\n")
    stderr = program_stderr(proc.stderr)
    faults = []
    if proc.returncode != 0 or stderr:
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


def note_faults(note, version, kit_zip):
    """What the users' note fails to tell, or tells out of place."""
    for text in ("Version %s" % version, kit_zip, "win32\\qv_sndhub.p", "win64\\qv_sndhub.p",
                 "fmod.dll", "fmod64.dll"):
        if text not in note:
            return ["the install note does not say %r" % text]
    lines = note.splitlines()
    faults = ["the install note's line %d has %d columns, more than 79" % (number, len(line))
              for number, line in enumerate(lines, 1) if len(line) > 79]
    faults += missing_says(lines, NOTE_SAYS, "the install note")
    if NOTE_DEVELOPER_SECTION not in sections(lines):
        return faults + ["the install note has no section \"%s\"" % NOTE_DEVELOPER_SECTION]
    artist = "\n".join(lines[:lines.index(NOTE_DEVELOPER_SECTION)])
    faults += ["the install note says %r before its section \"%s\"" % (word,
                                                                       NOTE_DEVELOPER_SECTION)
               for word in NOTE_DEVELOPER_WORDS if word in artist]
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
    # The users' note: Windows line ends, and what note_faults wants.
    with open(os.path.join(folder, "README.txt"), "rb") as text:
        note = text.read().decode("ascii")
    if note.replace("\r\n", "").count("\n") or not note.endswith("\r\n"):
        return ["the install note has lines that do not end in CR LF"]
    return note_faults(note, version, kit_zip)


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
        for fault in faults:
            print("FAIL " + fault)
        return 1

    tone = bytes((i * 7 + 3) & 0xFF for i in range(2048))
    with open(os.path.join(folder, "tone.bin"), "wb") as out:
        out.write(tone)
    write_tone_wav(os.path.join(folder, "tone.wav"))
    with open(os.path.join(folder, "GUIDE.txt"), encoding="ascii") as guide:
        lines = guide.read().splitlines()
    faults = missing_says(lines, GUIDE_SAYS, "GUIDE.txt")
    if faults:
        for fault in faults:
            print("FAIL " + fault)
        return 1
    runs = guide_commands(lines, GUIDE_RUN_SECTION)
    # Both prefixes made before the runs, which must print nothing on
    # standard error.
    for bitness in BITNESSES:
        made = wine(args, bitness, ["--init"])
        if made.returncode != 0:
            print("FAIL the %s Wine prefix: %s" % (bitness, made.stderr.decode("latin-1")))
            return 1
    builds = guide_commands(lines, GUIDE_BUILD_SECTION)

    failed = 0

    def report(faults, what):
        print("%s %s" % ("ok  " if not faults else "FAIL", what))
        for fault in faults:
            print("     " + fault)
        return bool(faults)

    def printed(block):
        return "\n".join("     | " + line for line in block)

    for bitness, facts in BITNESSES.items():
        # The recording sound DLL beside the host, where GUIDE.txt puts the
        # real one.
        beside_host = os.path.join(folder, bitness, facts["dll"])
        recorder = os.path.join(trees[bitness], "wine-tests", facts["dll"])
        shutil.copyfile(recorder, beside_host)
        peer = os.path.join(folder, *facts["peer"].split("/"))
        shipped = os.path.join(folder, "shipped_peer_%s.p" % bitness)
        shutil.copyfile(peer, shipped)

        # Each run command in the prefix of its bitness; the 32-bit POSIX one
        # also in a 64-bit prefix, such as Wine makes by default.
        posix = ("posix", runs[("posix", bitness)], bitness)
        tried = [("cmd", runs[("cmd", bitness)], bitness), posix]
        if bitness == "win32":
            tried.append(("posix", runs[("posix", bitness)], "win64"))
        for run in tried:
            failed += report(run_host(args, run, folder, tone),
                             "%s: the kit's example_peer.p with the plugin, by GUIDE.txt's %s "
                             "run command in a %s Wine prefix:\n%s"
                             % (bitness, run[0], run[2], printed(run[1])))

        # The same with a sound DLL that exports only the library's functions.
        shutil.copyfile(os.path.join(trees[bitness], "wine-tests", "library-only", facts["dll"]),
                        beside_host)
        failed += report(run_host(args, posix, folder, tone, clock=False),
                         "%s: the kit's layout-host.exe with a %s without the stand-in's clock"
                         % (bitness, facts["dll"]))

        # The kit's stand-in sound DLL, copied beside the host as GUIDE.txt
        # says.
        shutil.copyfile(os.path.join(folder, *facts["standin"].split("/")), beside_host)
        failed += report(run_standin(args, posix, folder),
                         "%s: the kit's layout-host.exe with the kit's %s, under the manual "
                         "clock" % (bitness, facts["standin"]))
        shutil.copyfile(recorder, beside_host)

        # As GUIDE.txt says, in each shell: the kit's include folder and
        # source, written where the runs above load the peer from, and run by
        # the same shell's run command.
        for shell, build in (("posix", build_with_sh), ("cmd", build_with_cmd)):
            block = builds[(shell, bitness)]
            os.remove(peer)
            faults = build(args, bitness, folder, block)
            if not faults and not os.path.exists(peer):
                faults.append("the command did not write %s" % facts["peer"])
            if not faults:
                faults = run_host(args, (shell, runs[(shell, bitness)], bitness), folder, tone)
            failed += report(faults, "%s: the example built from the kit by GUIDE.txt's %s "
                             "command:\n%s" % (bitness, shell, printed(block)))
            shutil.copyfile(shipped, peer)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
