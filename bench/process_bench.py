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

Like for like (the "long" group): the same decode on 10-minute files, where
process start is lost in the decode, against each peer run on one thread
and writing what the stand-in mixes: 16-bit stereo at 44.1 kHz (ffmpeg
-threads 1 -ar 44100 -f s16le, sox -r 44100 -b 16, opusdec --rate 44100,
mpg123 -e s16, flac -d, oggdec, sndfile-convert -pcm16 but not for Opus,
which it writes at 48 kHz). The files are the 10 s WAV repeated 60 times,
encoded once into FILES_DIR (FLAC by sox, Ogg Vorbis by sndfile-convert as
the 10 s one, Opus by opusenc, MP3 by lame). Medians of BENCH_LONG_ROUNDS
rounds (default 5), interleaved as above.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import time

AUDIO_SECONDS = 10
LONG_REPEATS = 60  # the long files: the 10 s one this many times over
LONG_SECONDS = AUDIO_SECONDS * LONG_REPEATS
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


def make_long_files(files):
    """The 10-minute files, long-10min.EXT, made once (through temporary
    names, so that a cut run leaves none); their paths by format."""
    wav = os.path.join(files, "long-10min.wav")
    encoders = {
        "flac": lambda out: ["sox", "-q", wav, out],
        "ogg": lambda out: ["sndfile-convert", "-vorbis", wav, out],
        "opus": lambda out: ["opusenc", "--quiet", wav, out],
        "mp3": lambda out: ["lame", "--quiet", wav, out],
    }
    paths = {fmt: os.path.join(files, f"long-10min.{fmt}") for fmt in FORMATS}
    if not os.path.exists(wav):
        subprocess.run(["sox", "-q", os.path.join(files, "stereo-10s.wav"), wav + ".tmp.wav",
                        "repeat", str(LONG_REPEATS - 1)], check=True)
        os.rename(wav + ".tmp.wav", wav)
    pending = []
    for fmt, argv in encoders.items():
        if not os.path.exists(paths[fmt]):
            tmp = os.path.join(files, f"long-10min.tmp.{fmt}")
            pending.append((subprocess.Popen(argv(tmp), stdout=subprocess.DEVNULL), tmp, paths[fmt]))
    for proc, tmp, path in pending:
        if proc.wait() != 0:
            sys.exit(f"cannot make {path} ({' '.join(proc.args)})")
        os.rename(tmp, path)
    return paths


def like_for_like_peers(fmt, path, null_raw):
    """Each installed peer decoding `path` on one thread to 16-bit stereo at
    44.1 kHz, written to nowhere."""
    peers = {
        "sox": ["sox", "-q", "--single-threaded", path, "-r", "44100", "-b", "16", "-e", "signed",
                "-c", "2", "-t", "raw", os.devnull],
        "ffmpeg": ["ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path,
                   "-ar", "44100", "-ac", "2", "-f", "s16le", "-y", os.devnull],
    }
    if fmt != "opus":  # sndfile-convert writes Opus at 48 kHz and cannot convert the rate
        peers["sndfile-convert"] = ["sndfile-convert", "-pcm16", path, null_raw]
    if fmt == "flac":
        peers["flac"] = ["flac", "-d", "-s", "-f", "-o", os.devnull, path]
    if fmt == "ogg":
        peers["oggdec"] = ["oggdec", "-Q", "-R", "-b", "16", "-o", os.devnull, path]
    if fmt == "opus":
        peers["opusdec"] = ["opusdec", "--quiet", "--rate", "44100", path, os.devnull]
    if fmt == "mp3":
        peers["mpg123"] = ["mpg123", "-q", "-e", "s16", "-r", "44100", "-s", path]
    return {k: v for k, v in peers.items() if shutil.which(v[0])}


def drop_failing(commands):
    """Runs each command once, unmeasured: drops what cannot run and fills the page cache."""
    failed = [k for k, (argv, e) in commands.items() if run(argv, e) is None]
    for k in failed:
        print(f"  {k[2]} cannot run on {k[1]} ({' '.join(commands[k][0])}); left out", file=sys.stderr)
        del commands[k]


def measure(commands, rounds):
    """(CPU s, wall s) of each command in each of `rounds` rounds."""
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
    return samples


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

    drop_failing(commands)
    samples = measure(commands, rounds)

    # Like for like on the 10-minute files, in rounds of their own.
    long_rounds = int(os.environ.get("BENCH_LONG_ROUNDS", "5"))
    long_commands = {}
    for fmt, path in make_long_files(files).items():
        wait = script(files, f"play-long-{fmt}.txt", [f"load {path}", f"wait {LONG_SECONDS * 1000 + 100}"])
        long_commands[("long", fmt, "stand-in")] = ([host, "--script", wait], env)
        for name, argv in like_for_like_peers(fmt, path, null_raw).items():
            long_commands[("long", fmt, name)] = (argv, None)
    drop_failing(long_commands)
    samples.update(measure(long_commands, long_rounds))
    commands.update(long_commands)

    report = {"rounds": rounds, "audio_seconds": AUDIO_SECONDS, "long_rounds": long_rounds,
              "long_seconds": LONG_SECONDS, "decode": {}, "first": {}, "start": {}, "long": {}}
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
        if group == "long":
            entry["cpu_per_audio_s"] = cpu / LONG_SECONDS
        report[group].setdefault(fmt, {})[name] = entry
    with open(out_json, "w", encoding="utf-8") as out:
        json.dump(report, out, indent=1)


if __name__ == "__main__":
    main()
