#!/usr/bin/env python3
"""Whole-process figures: the stand-in (layout-host with the plugin and
libfsound) against the installed decoding programs, each run as a process
on the same file.

    process_bench.py BUILD_DIR FILES_DIR OUT_JSON

FILES_DIR holds the 10 s stereo files stereo-10s.{wav,flac,ogg,opus,mp3}
that build/linux/sound_bench writes (scripts/bench.sh runs it first).

Decode: layout-host --script (load the file, wait its length, quit) under
FSOUND_CLOCK=manual FSOUND_OUTPUT=none FSOUND_FORMATS=all, against each peer
decoding the same file to nothing: sox to raw /dev/null, ffmpeg -f null,
mpg123 -t, sndfile-convert to a raw file that is /dev/null, opusdec to
/dev/null. Each figure is the child's user + system CPU time (wait4), per
second of audio; the median of BENCH_ROUNDS rounds (default 15), the runs of
every program interleaved in each round.

First sound: the whole process from its start to the first sound of a
short file, wall time: layout-host loading a 1 s WAV (and MP3) and playing
10 ms, against sox -q FILE -t raw /dev/null trim 0 0.01 and mpg123 decoding
the MP3's first frame.

Start alone: layout-host running an empty script and sox producing nothing,
for information: the part of each figure above that is process start.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import time

AUDIO_SECONDS = 10
FORMATS = ["wav", "flac", "ogg", "opus", "mp3"]


def run(argv, env=None):
    """Runs argv with its output discarded; (user+sys CPU s, wall s), or None if it failed."""
    devnull = os.open(os.devnull, os.O_RDWR)
    try:
        start = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, env if env is not None else os.environ,
                              file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 0),
                                            (os.POSIX_SPAWN_DUP2, devnull, 1),
                                            (os.POSIX_SPAWN_DUP2, devnull, 2)])
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    except OSError:
        return None
    finally:
        os.close(devnull)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        return None
    return usage.ru_utime + usage.ru_stime, wall


def script(files, name, lines):
    path = os.path.join(files, name)
    with open(path, "w", encoding="utf-8") as out:
        out.write("\n".join(lines + ["quit"]) + "\n")
    return path


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip())
    build, files, out_json = sys.argv[1:]
    rounds = int(os.environ.get("BENCH_ROUNDS", "15"))
    host = os.path.join(build, "layout-host")
    env = dict(os.environ, FSOUND_CLOCK="manual", FSOUND_OUTPUT="none", FSOUND_FORMATS="all")
    null_raw = os.path.join(files, "null.raw")  # sndfile-convert takes the format from the name
    if not os.path.islink(null_raw):
        if os.path.exists(null_raw):
            os.remove(null_raw)
        os.symlink(os.devnull, null_raw)

    def peers_for(fmt, path):
        peers = {
            "sox": ["sox", "-q", path, "-t", "raw", os.devnull],
            "ffmpeg": ["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"],
            "sndfile-convert": ["sndfile-convert", "-pcm16", path, null_raw],
        }
        if fmt == "mp3":
            peers["mpg123"] = ["mpg123", "-q", "-t", path]
        if fmt == "opus":
            peers["opusdec"] = ["opusdec", "--quiet", path, os.devnull]
        return {k: v for k, v in peers.items() if shutil.which(v[0])}

    # Every measured command, by (group, key, program).
    commands = {}
    for fmt in FORMATS:
        path = os.path.join(files, f"stereo-10s.{fmt}")
        if not os.path.exists(path):
            sys.exit(f"{path} is missing (build/linux/sound_bench makes it)")
        wait = script(files, f"play-{fmt}.txt", [f"load {path}", f"wait {AUDIO_SECONDS * 1000 + 100}"])
        commands[("decode", fmt, "stand-in")] = ([host, "--script", wait], env)
        for name, argv in peers_for(fmt, path).items():
            commands[("decode", fmt, name)] = (argv, None)

    # Short files for the first sound: the first second of the 10 s ones.
    short = {}
    for fmt in ("wav", "mp3"):
        short[fmt] = os.path.join(files, f"short-1s.{fmt}")
        if not os.path.exists(short[fmt]):
            subprocess.run(["sox", "-q", os.path.join(files, f"stereo-10s.{fmt}"), short[fmt],
                            "trim", "0", "1"], check=True)
        first = script(files, f"first-{fmt}.txt", [f"load {short[fmt]}", "wait 10"])
        commands[("first", fmt, "stand-in")] = ([host, "--script", first], env)
        commands[("first", fmt, "sox")] = (
            ["sox", "-q", short[fmt], "-t", "raw", os.devnull, "trim", "0", "0.01"], None)
    if shutil.which("mpg123"):
        commands[("first", "mp3", "mpg123")] = (["mpg123", "-q", "-t", "-n", "1", short["mp3"]], None)
    empty = script(files, "empty.txt", [])
    commands[("start", "-", "stand-in")] = ([host, "--script", empty], env)
    commands[("start", "-", "sox")] = (
        ["sox", "-q", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed", "-t", "raw",
         os.devnull, "trim", "0", "0"], None)

    # One run of each first, unmeasured: drops what cannot run and fills the page cache.
    failed = [k for k, (argv, e) in commands.items() if run(argv, e) is None]
    for k in failed:
        print(f"  {k[2]} cannot run on {k[1]} ({' '.join(commands[k][0])}); left out", file=sys.stderr)
        del commands[k]

    samples = {k: [] for k in commands}
    keys = list(commands)
    for r in range(rounds):
        # Interleaved, and in another order each round, so that a change of
        # the machine's load falls on every program alike.
        shift = (r * 7) % len(keys)
        order = keys[shift:] + keys[:shift]
        if r % 2:
            order.reverse()
        for k in order:
            result = run(*commands[k])
            if result is not None:
                samples[k].append(result)

    report = {"rounds": rounds, "audio_seconds": AUDIO_SECONDS, "decode": {}, "first": {}, "start": {}}
    for (group, fmt, name), got in samples.items():
        if not got:
            continue
        cpu = statistics.median(c for c, _ in got)
        wall = statistics.median(w for _, w in got)
        entry = {"cpu_s": cpu, "wall_s": wall, "runs": len(got),
                 "command": " ".join(os.path.basename(a) if a.startswith(files) else a
                                     for a in commands[(group, fmt, name)][0])}
        if group == "decode":
            entry["cpu_per_audio_s"] = cpu / AUDIO_SECONDS
        report[group].setdefault(fmt, {})[name] = entry
    with open(out_json, "w", encoding="utf-8") as out:
        json.dump(report, out, indent=1)


if __name__ == "__main__":
    main()
