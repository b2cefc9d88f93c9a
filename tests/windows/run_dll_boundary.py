#!/usr/bin/env python3
"""Runs scripted layout-host sessions across the real DLL boundary under Wine.

    run_dll_boundary.py --wine-env scripts/wine-env.sh --prefix PREFIX
                        --build build/win32 --bits 32 --sessions DIR --work DIR
                        [--fp-state STATE] [NAME...]

For every DIR/*.session (or the NAMEs given) a fresh folder is made under
--work holding layout-host.exe, qv_sndhub.p, example_peer.p, the recording
test sound DLL (fmod.dll, or fmod64.dll for --bits 64) and abi_probe.exe
from the Windows build tree, plus the session's fixture files.
layout-host.exe runs the session's console lines there with --echo (or the
session's own program runs); the test DLL records each call the plugin
makes into calls.log. Then three things are compared with the
session's expectations: the lines printed after each console line, the
whole record of sound library calls, and the exit status (plus any texts that
standard error must contain).

Session files, one directive a line ('#' starts a comment line):
    env NAME=VALUE          environment for the run (the test fmod.dll's
                            QV_FSOUND_INIT_ERROR, QV_FSOUND_LENGTH_MS)
    args ARG...             further layout-host arguments (--instances 2,
                            --plugin qv_sndhub.p --plugin example_peer.p)
    program NAME            run NAME (abi_probe.exe) instead of layout-host,
                            with the args and no script
    file PATH random N      a fixture of N pseudo-random bytes
    file PATH sparse N      a fixture of N bytes, almost all holes
    file PATH empty         an empty fixture
    dir PATH                a folder
    > LINE                  a console line
    < TEXT                  a line printed after the console line above, in
                            order; lines before the first '>' are printed at
                            start. The lines after each console line must be
                            exactly those given
    = CALL                  the next recorded sound library call
    ! TEXT                  a text the standard error must contain
    status N                the expected exit status (default 0)
    once                    run the session only without --fp-state: it holds
                            no arithmetic that a state could change, and it
                            costs much (memory, time) to run
    [32] DIRECTIVE          a directive for the 32-bit build only
    [64] DIRECTIVE          a directive for the 64-bit build only
Every other directive holds for both builds alike: a session gives the same
results on both wherever it says nothing else.
With --fp-state (24, 53 or 64, then words such as ",unmasked", ",round-zero"
or ",ftz"; see tests/support/fp_state.h) every session runs under that
floating-point state:
the test fmod.dll sets it when the plugin is loaded and records a line
"[fp] ..." at its next call if the plugin has changed it, which no session
expects. The expectations are the same under every state.

In '<' and '=' lines, {fnv:PATH} stands for the FNV-1a hash of a fixture
(8 hex digits) and {size:PATH} for its size, so a call record shows that the
plugin handed the library that file's bytes. In '>' and '<' lines {blank}
stands for a blank that must not be lost at the end of a line.
"""

import argparse
import concurrent.futures
import difflib
import os
import random
import shutil
import subprocess
import sys

# The sound DLL's name for each bitness.
SOUND_DLL = {32: "fmod.dll", 64: "fmod64.dll"}


def required_files(bits):
    """The files of the build tree each session folder holds, by their names
    there."""
    return {
        "layout-host.exe": "layout-host.exe",
        "qv_sndhub.p": "qv_sndhub.p",
        "example_peer.p": "example_peer.p",
        SOUND_DLL[bits]: os.path.join("wine-tests", SOUND_DLL[bits]),
        "abi_probe.exe": os.path.join("wine-tests", "abi_probe.exe"),
    }


class Session:
    def __init__(self, path, bits):
        self.path = path
        self.bits = bits
        self.name = os.path.splitext(os.path.basename(path))[0]
        self.env = {}
        self.args = []
        self.fixtures = []        # (kind, path, size)
        self.lines = []           # console lines
        self.printed = [[]]       # printed[0]: at start; printed[i]: after line i
        self.calls = []
        self.stderr_texts = []
        self.status = 0
        self.program = None
        self.once = False
        with open(path, encoding="utf-8") as source:
            for number, raw in enumerate(source, 1):
                self._read(raw.rstrip("\n"), number)

    def _read(self, line, number):
        if not line.strip() or line.startswith("#"):
            return
        for bits in SOUND_DLL:
            tag = f"[{bits}] "
            if line.startswith(tag):
                if bits != self.bits:
                    return
                line = line[len(tag):]
        key, _, rest = line.partition(" ")
        rest = rest.replace("{blank}", " ") if key in (">", "<") else rest
        if key == ">":
            self.lines.append(rest)
            self.printed.append([])
        elif key == "<":
            self.printed[-1].append(rest)
        elif key == "=":
            self.calls.append(rest)
        elif key == "!":
            self.stderr_texts.append(rest)
        elif key == "env" and "=" in rest:
            name, _, value = rest.partition("=")
            self.env[name] = value
        elif key == "args":
            self.args.extend(rest.split())
        elif key == "program" and rest:
            self.program = rest
        elif key == "file":
            words = rest.rsplit(" ", 2)
            if len(words) == 3 and words[1] in ("random", "sparse"):
                self.fixtures.append((words[1], words[0], int(words[2])))
            elif rest.endswith(" empty"):
                self.fixtures.append(("empty", rest[: -len(" empty")], 0))
            else:
                self._bad(number, line)
        elif key == "dir" and rest:
            self.fixtures.append(("dir", rest, 0))
        elif key == "once" and not rest:
            self.once = True
        elif key == "status":
            self.status = int(rest)
        else:
            self._bad(number, line)

    def _bad(self, number, line):
        sys.exit(f"{self.path}:{number}: cannot read '{line}'")


def local_path(folder, path):
    """A fixture's path in the session folder (console paths use \\ or /)."""
    return os.path.join(folder, *path.replace("\\", "/").split("/"))


FNV_PRIME = 16777619
CHUNK = 1 << 20


def fnv1a(path):
    """The FNV-1a hash of a file. A run of zero bytes (a sparse fixture's
    holes) only multiplies the hash by the prime once per byte, so a zero
    chunk is folded in with one modular power."""
    value = 2166136261
    zeros = bytes(CHUNK)
    with open(path, "rb") as data:
        while chunk := data.read(CHUNK):
            if chunk == zeros[: len(chunk)]:
                value = value * pow(FNV_PRIME, len(chunk), 1 << 32) & 0xFFFFFFFF
                continue
            for byte in chunk:
                value = ((value ^ byte) * FNV_PRIME) & 0xFFFFFFFF
    return f"{value:08x}"


def make_fixtures(session, folder):
    seed = random.Random(session.name)
    for kind, path, size in session.fixtures:
        target = local_path(folder, path)
        if kind == "dir":
            os.makedirs(target, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as out:
            if kind == "random":
                out.write(bytes(seed.getrandbits(8) for _ in range(size)))
            elif kind == "sparse":
                # A little data at the start, the rest holes: a file larger
                # than 32 bits can count that takes no room on disk.
                out.write(b"RIFF" + bytes(seed.getrandbits(8) for _ in range(4092)))
                out.truncate(size)


def substitute(text, folder, fixtures):
    for _, path, _ in fixtures:
        target = local_path(folder, path)
        if f"{{fnv:{path}}}" in text:
            text = text.replace(f"{{fnv:{path}}}", fnv1a(target))
        if f"{{size:{path}}}" in text:
            text = text.replace(f"{{size:{path}}}", str(os.path.getsize(target)))
    return text


def split_printed(stdout, lines):
    """The printed lines at start and after each echoed console line."""
    blocks = [[]]
    pending = list(lines)
    for line in stdout.splitlines():
        if pending and line == "> " + pending[0].lstrip():
            pending.pop(0)
            blocks.append([])
        else:
            blocks[-1].append(line)
    return blocks


def run_session(session, args):
    folder = os.path.join(args.work, session.name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, source in required_files(args.bits).items():
        shutil.copyfile(os.path.join(args.build, source), os.path.join(folder, name))
    make_fixtures(session, folder)
    with open(os.path.join(folder, "script.txt"), "w", encoding="utf-8") as script:
        for line in session.lines:
            script.write(line + "\n")

    env = dict(os.environ)
    for name in ("QV_FSOUND_INIT_ERROR", "QV_FSOUND_LENGTH_MS"):
        env.pop(name, None)
    env.update(session.env)
    env["QV_FSOUND_LOG"] = "calls.log"
    env.pop("QV_TEST_FP_STATE", None)
    if args.fp_state:
        env["QV_TEST_FP_STATE"] = args.fp_state
    if session.program is None:
        command = [args.wine_env, args.prefix, "layout-host.exe", "--echo", "--script",
                   "script.txt", *session.args]
    else:
        command = [args.wine_env, args.prefix, session.program, *session.args]
    try:
        result = subprocess.run(command, cwd=folder, env=env, capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return [f"{command[2]} did not finish within 120 s"]
    stdout = result.stdout.decode("latin-1").replace("\r\n", "\n")
    stderr = result.stderr.decode("latin-1").replace("\r\n", "\n")
    log_path = os.path.join(folder, "calls.log")
    calls = []
    if os.path.exists(log_path):
        with open(log_path, encoding="latin-1") as log:
            calls = log.read().splitlines()
    with open(os.path.join(folder, "stdout.txt"), "w", encoding="latin-1") as out:
        out.write(stdout)
    with open(os.path.join(folder, "stderr.txt"), "w", encoding="latin-1") as out:
        out.write(stderr)

    faults = []
    blocks = split_printed(stdout, session.lines)
    if len(blocks) != len(session.printed):
        faults.append(f"{len(blocks) - 1} of {len(session.lines)} console lines were echoed; "
                      f"standard output was:\n{stdout}")
    else:
        for index, (got, wanted) in enumerate(zip(blocks, session.printed)):
            wanted = [substitute(text, folder, session.fixtures) for text in wanted]
            if got != wanted:
                where = "at start" if index == 0 else f"after '> {session.lines[index - 1]}'"
                faults.append(f"printed {where}: {got!r}, expected {wanted!r}")

    wanted_calls = [substitute(text, folder, session.fixtures) for text in session.calls]
    if calls != wanted_calls:
        diff = difflib.unified_diff(wanted_calls, calls, "expected calls", "recorded calls",
                                    lineterm="", n=2)
        faults.append("sound library calls differ:\n" + "\n".join(diff))

    for text in session.stderr_texts:
        if text not in stderr:
            faults.append(f"standard error lacks '{text}'; it was:\n{stderr}")
    if result.returncode != session.status:
        faults.append(f"exit status {result.returncode}, expected {session.status}; "
                      f"standard error:\n{stderr}")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wine-env", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--build", required=True, help="a Windows build tree")
    parser.add_argument("--bits", type=int, choices=sorted(SOUND_DLL), required=True,
                        help="its bitness")
    parser.add_argument("--sessions", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--fp-state", metavar="STATE",
                        help="floating-point state to run every session under")
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    args.prefix = os.path.abspath(args.prefix)
    args.wine_env = os.path.abspath(args.wine_env)

    missing = [os.path.join(args.build, source) for source in required_files(args.bits).values()
               if not os.path.isfile(os.path.join(args.build, source))]
    if missing:
        print("run_dll_boundary: missing " + ", ".join(missing) +
              ": build the Windows tree first with `make windows`", file=sys.stderr)
        return 2

    names = args.names or sorted(os.path.splitext(name)[0] for name in os.listdir(args.sessions)
                                 if name.endswith(".session"))
    sessions = [Session(os.path.join(args.sessions, name + ".session"), args.bits)
                for name in names]
    if args.fp_state and not args.names:
        kept = [(name, session) for name, session in zip(names, sessions) if not session.once]
        names, sessions = [name for name, _ in kept], [session for _, session in kept]
    # Each session has its own folder, so they run side by side in the one
    # Wine prefix; most of a run is Wine starting up and shutting down.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda session: run_session(session, args), sessions))
    failed = 0
    for name, session, faults in zip(names, sessions, results):
        print(f"{'ok  ' if not faults else 'FAIL'} {name}: {len(session.lines)} console lines, "
              f"{len(session.calls)} sound library calls")
        for fault in faults:
            print("     " + fault.replace("\n", "\n     "))
        failed += bool(faults)
    print(f"{args.bits}-bit build: {os.path.abspath(args.build)}")
    if args.fp_state:
        print(f"floating-point state: {args.fp_state}")
    print(f"{len(names) - failed} of {len(names)} sessions passed "
          f"(files in {os.path.abspath(args.work)})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
