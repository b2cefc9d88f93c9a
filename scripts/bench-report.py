#!/usr/bin/env python3
"""Prints benchmark figures beside their goals from bench/goals.tsv.

    bench-report.py sound RESULTS_DIR    the stand-in sound library (sound_bench.json, process.json)
    bench-report.py plugin RESULTS_DIR   the plugin (plugin_bench.json, peak-*.txt, latency-*.txt)

Run by scripts/bench.sh and scripts/bench-plugin.sh after the benchmark
programs have written their results to RESULTS_DIR.
"""

import json
import os
import re
import sys

GOALS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench", "goals.tsv")
BASELINE_FILE = os.path.join(os.path.dirname(GOALS_FILE), "baseline.tsv")


class Goal:
    """One line of goals.tsv."""

    def __init__(self, test, limit, unit, what):
        self.test, self.unit, self.what = test, unit, what
        self.limit = float(limit) if limit else None

    def met(self, value):
        return {"<": value < self.limit, "<=": value <= self.limit,
                "==": value == self.limit}[self.test]

    def text(self, value):
        """'[< 100 ns] ok' (or MISSED), or '[reported]' for a figure without a goal."""
        if self.test == "report":
            return "[reported]"
        limit = f"{self.limit:g}"
        unit = "" if self.unit in ("ratio", "allocations") else (
            self.unit if self.unit == "%" else " " + self.unit)
        return f"[{self.test} {limit}{unit}] {'ok' if self.met(value) else 'MISSED'}"


def read_goals(path=GOALS_FILE):
    goals = {}
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 5 or fields[1] not in ("<", "<=", "==", "report"):
                sys.exit(f"{path}:{number}: cannot read '{line.strip()}'")
            goals[fields[0]] = Goal(*fields[1:])
    return goals


def read_baseline(path=BASELINE_FILE):
    """The rows of baseline.tsv, in order: (id, what, figure, unit, peer, peer figure, ratio)."""
    rows = []
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 7:
                sys.exit(f"{path}:{number}: cannot read '{line.strip()}'")
            rows.append(fields)
    return rows


def before_and_now(now):
    """Prints each figure of baseline.tsv beside today's: `now` maps a row's
    id to (figure, best peer, its figure, ratio, goal text)."""
    print("Before and now: the first like-for-like figures (bench/baseline.tsv) beside this run's,"
          " each with its best peer's")
    print(f"  {'figure':<60}{'before':>7}{'peer':>7}{'ratio':>7}  {'now':>7}{'peer':>7}{'ratio':>7}   goal"
          "   (best peer before / now)")
    for key, what, figure, unit, peer, peer_figure, ratio in read_baseline():
        head = f"  {what + ' (' + unit + ')':<60}{figure:>7}{peer_figure:>7}{ratio:>7}"
        if key not in now:
            print(f"{head}  (not measured)")
            continue
        ours, best, theirs, r, goal = now[key]
        print(f"{head}  {ours:>7.3g}{theirs:>7.3g}{r:>7.2f}   {goal}   ({peer} / {best})")


def sound_report(out, goals):
    now = {}  # baseline.tsv's ids: (figure, best peer, its figure, ratio, goal text)
    runs = {b["name"]: b for b in json.load(open(f"{out}/sound_bench.json"))["benchmarks"]}

    def cost(name):
        b = runs.get(name)
        return None if b is None or "cpu_per_audio_s" not in b else b["cpu_per_audio_s"]

    formats = ["wav", "flac", "ogg", "opus", "mp3"]
    names = {"wav": "WAV", "flac": "FLAC", "ogg": "Ogg Vorbis", "opus": "Opus", "mp3": "MP3"}
    libraries = {"wav": "libsndfile", "flac": "libsndfile", "ogg": "libvorbisfile",
                 "opus": "libopusfile", "mp3": "libmpg123"}

    # In process: the stand-in's decode + mix against its decoding library
    # called directly on the same bytes in memory, both this process's CPU
    # time, taking turns (medians of the iterations).
    goal = goals["sound.inprocess_ratio"]
    print("Stand-in sound library in process, CPU time per second of audio "
          "(stereo 44.1 kHz, 10 s file; Opus at 48 kHz, resampled into the mix):")
    print(f"  {'format':<12}{'decode+mix':>12}   {'peer':<15}{'peer decode':>12}{'ratio':>7}   goal")
    for i, fmt in enumerate(formats):
        b = runs.get(f"BM_StreamDecodeMix/{i}/min_time:2.000")
        if b is None or "peer_cpu_per_audio_s" not in b:
            print(f"  {names[fmt]:<12}  (not measured)")
            continue
        ours, peer = b["cpu_per_audio_s"], b["peer_cpu_per_audio_s"]
        print(f"  {names[fmt]:<12}{ours*1000:>9.3f} ms   {libraries[fmt]:<15}{peer*1000:>9.3f} ms"
              f"{ours/peer:>7.2f}   {goal.text(ours / peer)}")

    # Whole process against whole process (bench/process_bench.py).
    process_file = f"{out}/process.json"
    if os.path.exists(process_file):
        proc = json.load(open(process_file))
        goal = goals["sound.process_ratio"]
        print(f"Whole process, child's CPU time (user + system) per second of audio, "
              f"medians of {proc['rounds']} interleaved rounds:")
        print(f"  {'format':<12}{'layout-host':>12}   {'best peer':<16}{'its figure':>11}{'ratio':>7}   goal"
              "   (other peers)")
        for fmt in formats:
            ours, peers, best, ratio = beside_best_peer(proc["decode"].get(fmt, {}))
            if ours is None:
                print(f"  {names[fmt]:<12}  (not measured)")
                continue
            others = ", ".join(f"{k} {v*1000:.2f} ms" for k, v in sorted(peers.items(), key=lambda kv: kv[1])
                               if k != best)
            print(f"  {names[fmt]:<12}{ours['cpu_per_audio_s']*1000:>9.2f} ms   {best:<16}"
                  f"{peers[best]*1000:>8.2f} ms{ratio:>7.2f}   {goal.text(ratio)}   ({others})")
            now[f"process_{fmt}"] = (ours["cpu_per_audio_s"] * 1000, best, peers[best] * 1000, ratio,
                                     goal.text(ratio))
        like_for_like(proc, goals, formats, names)
        print("  Start to first sound, whole process, wall time (layout-host: load a 1 s file, play 10 ms):")
        for fmt, key, label in [("wav", "sound.first_sound_ratio", "WAV"),
                                ("mp3", "sound.first_sound_mp3_ratio", "MP3")]:
            runs_ = proc["first"].get(fmt, {})
            ours = runs_.get("stand-in")
            peers = {k: v["wall_s"] for k, v in runs_.items() if k != "stand-in"}
            if ours is None or not peers:
                print(f"    {label:<5} (not measured)")
                continue
            # The WAV goal is set against sox; the MP3 figure against the best peer.
            best = "sox" if fmt == "wav" and "sox" in peers else min(peers, key=peers.get)
            ratio = ours["wall_s"] / peers[best]
            others = ", ".join(f"{k} {v*1000:.1f} ms" for k, v in peers.items() if k != best)
            print(f"    {label:<5} layout-host {ours['wall_s']*1000:.1f} ms   {best} {peers[best]*1000:.1f} ms"
                  f"   ratio {ratio:.2f} {goals[key].text(ratio)}" + (f"   ({others})" if others else ""))
            if fmt == "wav":
                now["first_sound"] = (ours["wall_s"] * 1000, best, peers[best] * 1000, ratio, goals[key].text(ratio))
        start = proc["start"].get("-", {})
        if "stand-in" in start and "sox" in start:
            print(f"  Process start alone, for information: layout-host with an empty script "
                  f"{start['stand-in']['cpu_s']*1000:.1f} ms CPU, {start['stand-in']['wall_s']*1000:.1f} ms wall;"
                  f" sox producing nothing {start['sox']['cpu_s']*1000:.1f} ms CPU,"
                  f" {start['sox']['wall_s']*1000:.1f} ms wall")
    else:
        print(f"  (no {process_file}: bench/process_bench.py makes it)")

    c64 = cost("BM_Channels64Wav/0")
    if c64 is not None:
        print(f"  {'64 WAV channels':<28}{c64*100:>7.2f}% of one core   {goals['sound.channels64'].text(c64 * 100)}")
    r64 = runs.get("BM_Channels64Wav/1/iterations:7", {})
    if "cpu_per_audio_s" in r64:
        print(f"  {'64 WAV channels, resampled':<28}{r64['cpu_per_audio_s']*100:>7.2f}% of one core"
              f"   {goals['sound.channels64_resampled'].text(r64['cpu_per_audio_s'] * 100)}")
    # One channel at another rate than the mix, beside the converters doing
    # the same conversion in process (the best of those at least as good as
    # SRC_SINC_FASTEST in passband and stopband: libsoxr LSR2Q and LQ), the
    # two taking turns in one benchmark; likewise the 64 channels beside 64
    # times the converters' figure.
    peers = {label: cost(f"BM_ConverterPeer/{i}") for i, label in
             enumerate(["libsoxr LSR2Q", "libsoxr LQ", "libsamplerate fastest"])}
    if any(v is not None for v in peers.values()):
        print("  converters alone, 48000 to 44100 Hz in process: " +
              ", ".join(f"{k} {v*1000:.3f} ms" for k, v in peers.items() if v is not None))
    rate = runs.get("BM_OneChannelRate/0/min_time:2.000", {})
    if "soxr_lq_cpu_per_audio_s" in rate:
        one = rate["cpu_per_audio_s"]
        turns = {"libsoxr LSR2Q": rate["soxr_lsr2q_cpu_per_audio_s"], "libsoxr LQ": rate["soxr_lq_cpu_per_audio_s"]}
        best = min(turns, key=turns.get)
        print(f"  one channel at 48000 Hz   {one*1000:>7.3f} ms  best peer ({best}, taking turns)"
              f" {turns[best]*1000:.3f} ms  ratio {one/turns[best]:.2f}"
              f" {goals['sound.resample_ratio'].text(one / turns[best])}")
        now["resample_one"] = (one * 1000, best, turns[best] * 1000, one / turns[best],
                               goals["sound.resample_ratio"].text(one / turns[best]))
    if "soxr_lq_x64_cpu_per_audio_s" in r64:
        c64 = r64["cpu_per_audio_s"]
        turns = {"libsoxr LSR2Q": r64["soxr_lsr2q_x64_cpu_per_audio_s"], "libsoxr LQ": r64["soxr_lq_x64_cpu_per_audio_s"]}
        best = min(turns, key=turns.get)
        r = c64 / turns[best]
        print(f"  64 channels resampled     {c64*100:>7.2f}%  best peer (64 x {best}, taking turns)"
              f" {turns[best]*100:.2f}%  ratio {r:.2f} {goals['sound.resample_ratio'].text(r)}")
        now["resample_64"] = (c64 * 100, "64 x " + best, turns[best] * 100, r, goals["sound.resample_ratio"].text(r))
    back = runs.get("BM_OneChannelRate/1/min_time:2.000", {})
    if "direct_after_return_cpu_per_audio_s" in back:
        # The goal is what the channel pays once its rate is back; the whole
        # play, with its 100 ms through the converter, is shown beside it.
        b1, d1 = back["after_return_cpu_per_audio_s"], back["direct_after_return_cpu_per_audio_s"]
        whole = back["cpu_per_audio_s"] / back["direct_cpu_per_audio_s"]
        print(f"  back at the mixing rate   {b1*1000:>7.3f} ms  direct throughout (taking turns) {d1*1000:.3f} ms"
              f"  ratio {b1/d1:.2f} {goals['sound.resample_back_ratio'].text(b1 / d1)}"
              f"   (the whole play, 100 ms at 48000 Hz included: ratio {whole:.2f})")
        now["resample_back"] = (b1 * 1000, "direct throughout", d1 * 1000, b1 / d1,
                                goals["sound.resample_back_ratio"].text(b1 / d1))

    seek_goal = goals["sound.seek_hour"]
    print("Seeks in a one-hour file (mono; 1 %, 50 %, 99 % and back, 25 rounds), host-thread time:")
    print(f"  {'format':<8}{'median':>10}{'max':>10}{'decode 1 s':>13}{'open':>11}   goal")
    for i, fmt in enumerate(["wav", "aiff", "flac", "ogg", "mp3", "opus"]):
        b = runs.get(f"BM_SeekInAnHour/{i}/iterations:25")
        if b is None or "seek_max_ms" not in b:
            print(f"  {fmt:<8}  (not measured)")
            continue
        med, mx = b["seek_median_ms"], b["seek_max_ms"]
        print(f"  {fmt:<8}{med:>7.3f} ms{mx:>7.3f} ms{b['decode_1s_ms']:>10.3f} ms{b['open_ms']:>8.2f} ms"
              f"   median {seek_goal.text(med)}, max {seek_goal.text(mx)}")
    before_and_now(now)


def beside_best_peer(runs_):
    """One format's whole-process runs: the stand-in's, every peer's CPU time
    per second of audio, the fastest peer and the stand-in's ratio to it;
    (None, {}, None, None) when the stand-in or every peer is missing."""
    ours = runs_.get("stand-in")
    peers = {k: v["cpu_per_audio_s"] for k, v in runs_.items() if k != "stand-in"}
    if ours is None or not peers:
        return None, {}, None, None
    best = min(peers, key=peers.get)
    return ours, peers, best, ours["cpu_per_audio_s"] / peers[best]


def like_for_like(proc, goals, formats, names):
    """The 10-minute files: layout-host beside every peer decoding on one
    thread to 16-bit stereo at 44.1 kHz, each format with its own goal."""
    if not proc.get("long"):
        print("  (no like-for-like figures in process.json)")
        return
    columns = ["sox", "ffmpeg", "sndfile-convert", "flac", "oggdec", "opusdec", "mpg123"]
    present = [c for c in columns if any(c in proc["long"].get(fmt, {}) for fmt in formats)]
    print(f"Like for like: {proc['long_seconds'] // 60}-minute files, every peer on one thread writing 16-bit"
          f" stereo at 44.1 kHz, child's CPU time (user + system) in ms per second of audio,"
          f" medians of {proc['long_rounds']} interleaved rounds:")
    width = {c: max(len(c), 6) + 2 for c in present}
    print(f"  {'format':<12}{'layout-host':>12}" + "".join(f"{c:>{width[c]}}" for c in present)
          + f"   {'best peer':<17}{'ratio':>5}   goal")
    for fmt in formats:
        ours, peers, best, ratio = beside_best_peer(proc["long"].get(fmt, {}))
        if ours is None:
            print(f"  {names[fmt]:<12}  (not measured)")
            continue
        cells = "".join(f"{peers[c]*1000:>{width[c]}.3f}" if c in peers else f"{'-':>{width[c]}}"
                        for c in present)
        print(f"  {names[fmt]:<12}{ours['cpu_per_audio_s']*1000:>12.3f}{cells}   {best:<17}{ratio:>5.2f}"
              f"   {goals[f'sound.longfile_{fmt}'].text(ratio)}")


def plugin_report(out, goals):
    runs = json.load(open(f"{out}/plugin_bench.json"))["benchmarks"]
    by_name = {b["name"]: b for b in runs}
    time_goal, alloc_goal = goals["plugin.order_time"], goals["plugin.order_allocations"]

    print("Plugin figures (goal in brackets):")
    labels = {3: "frequency", 4: "seek", 5: "pause toggle", 6: "stop", 7: "restart", 8: "volume"}
    rows = [(f"order {c} ({labels[c]})", by_name.get(f"BM_Order/{c}")) for c in range(3, 9)]
    rows.append(("report (ItemColor 1)", by_name.get("BM_Report")))
    for label, b in rows:
        if b is None:
            print(f"  {label:<26} not measured")
            continue
        ns = b["real_time"] if b["time_unit"] == "ns" else b["real_time"] * 1000
        allocs = int(b.get("heap_allocs", -1))
        print(f"  {label:<26}{ns:>8.1f} ns  {time_goal.text(ns):<17}"
              f"heap allocations: {allocs} {alloc_goal.text(allocs)}")

    load = by_name.get("BM_LoadStreamFile/repeats:7_median")
    bare = by_name.get("BM_BareRead/repeats:7_median")
    if load and bare:
        ratio = load["real_time"] / bare["real_time"]
        print(f"  LoadStreamFile 256 MiB   {load['real_time']:>8.1f} ms  bare read {bare['real_time']:.1f} ms"
              f"  ratio {ratio:.3f} {goals['plugin.load_ratio'].text(ratio)}  (medians of 7)")

    def peak(name):
        text = open(f"{out}/peak-{name}.txt").read()
        return {k: int(x) for k, x in re.findall(r"(\w+)=(\d+)", text)}

    p, b = peak("plugin"), peak("bare")
    growth = p["after_kib"] - p["before_kib"]
    over_file_mib = (growth - p["file_kib"]) / 1024
    print(f"  peak resident during load +{growth / 1024:.1f} MiB for a {p['file_kib'] / 1024:.0f} MiB file"
          f" ({over_file_mib:+.1f} MiB beyond it) {goals['plugin.peak_over_file'].text(over_file_mib)}"
          f"  (bare read: +{(b['after_kib'] - b['before_kib']) / 1024:.1f} MiB)")

    for fmt in ("wav", "mp3"):
        line = open(f"{out}/latency-{fmt}.txt").read().strip().splitlines()[-1]
        v = dict(re.findall(r"(\w+)=([\d.]+)", line))
        med, mx = float(v["median"]), float(v["max"])
        print(f"  latency to sound, 5 MiB {fmt.upper()}  median {med:.2f} ms, max {mx:.2f} ms"
              f" over {v['trials']} trials {goals[f'plugin.latency_{fmt}'].text(med)}"
              "  (FSOUND_LATENCY=0)")
    if os.path.exists(f"{out}/latency-wav-output.txt"):
        line = open(f"{out}/latency-wav-output.txt").read().strip().splitlines()[-1]
        v = dict(re.findall(r"(\w+)=([\d.]+)", line))
        print(f"  the same, WAV, with the output's default latency (160 ms, as the real library's):"
              f" median {float(v['median']):.2f} ms, max {float(v['max']):.2f} ms"
              f" {goals['plugin.latency_wav_output'].text(float(v['median']))}")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("sound", "plugin"):
        sys.exit(__doc__.strip())
    goals = read_goals()
    {"sound": sound_report, "plugin": plugin_report}[sys.argv[1]](sys.argv[2], goals)


if __name__ == "__main__":
    main()
