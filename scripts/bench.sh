#!/usr/bin/env bash
# Runs every benchmark program of the Linux build (build/linux/*_bench) and
# prints its figures; for the sound library, also its cost against sox's
# decode of the same files. The plugin's own figures come last, from
# scripts/bench-plugin.sh.
# Usage: scripts/bench.sh [BUILD_DIR]   (default: build/linux; `make bench` builds it first)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/linux}
out=$build/bench-results
mkdir -p "$out"
export FSOUND_BENCH_DIR=$out/files

shopt -s nullglob
programs=()
for program in "$build"/*_bench; do
  # The plugin's programs need the files and arguments that bench-plugin.sh gives them.
  [[ $(basename "$program") == plugin_* ]] || programs+=("$program")
done
if [[ ${#programs[@]} -eq 0 ]]; then
  echo "no benchmark programs in $build (build it first: make linux)" >&2
  exit 1
fi

for program in "${programs[@]}"; do
  name=$(basename "$program")
  echo "== $name"
  "$program" --benchmark_out="$out/$name.json" --benchmark_out_format=json \
    --benchmark_counters_tabular=true
  echo
done

# The sound library's figures as the goals state them.
if [[ -f $out/sound_bench.json ]]; then
  python3 - "$out/sound_bench.json" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def cost(name):
    b = runs.get(name)
    return None if b is None or "cpu_per_audio_s" not in b else b["cpu_per_audio_s"]
seconds = 10
start = runs.get("BM_SoxStart/manual_time")
# sox's own start, spread over the file's seconds, as the sox figures include it.
start_cost = None if start is None else start["real_time"] / 1000.0 / seconds
print(f"Stand-in sound library, CPU time per second of audio (stereo 44.1 kHz, {seconds} s file):")
print(f"  {'format':<8}{'decode+mix':>13}{'sox decode':>13}{'ratio':>7}"
      f"{'sox w/o start':>15}{'ratio':>7}   goal: ratio <= 1.5")
for i, fmt in enumerate(["wav", "flac", "mp3"]):
    ours = cost(f"BM_StreamDecodeMix/{i}")
    sox = cost(f"BM_SoxDecode/{i}/manual_time")
    if ours is None or sox is None:
        print(f"  {fmt:<8}  (not measured)")
        continue
    line = f"  {fmt:<8}{ours*1000:>10.3f} ms{sox*1000:>10.3f} ms{ours/sox:>7.2f}"
    if start_cost is not None and sox > start_cost:
        net = sox - start_cost
        line += f"{net*1000:>12.3f} ms{ours/net:>7.2f}"
    print(line)
for arg, label in [(0, "64 WAV channels"), (1, "64 WAV channels, resampled")]:
    c = cost(f"BM_Channels64Wav/{arg}")
    if c is not None:
        goal = "   goal: < 5%" if arg == 0 else ""
        print(f"  {label:<28}{c*100:>7.2f}% of one core{goal}")
PY
fi

echo
"$root/scripts/bench-plugin.sh" "$build"
