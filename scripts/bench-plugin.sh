#!/usr/bin/env bash
# The plugin's speed and memory figures, each beside its goal (bench/goals.tsv):
#   - each order (codes 3 to 8) through OnRingEvent and the position report
#     through OnMasterEvent, with a sound library that does nothing, and the
#     heap allocations each makes (counted by an allocator interposer);
#   - LoadStreamFile of a 256 MiB file from the page cache beside a bare
#     open/seek/tell/allocate/read/close of the same file, in the same run;
#   - the peak resident size of one load, one fresh process per case;
#   - latency from the load order to the first sound written by the stand-in
#     sound library, for a 5 MiB WAV and a 5 MiB MP3, with the output's
#     modelled latency at 0, and for the WAV with its default as well.
# Usage: scripts/bench-plugin.sh [BUILD_DIR]   (default build/linux, built first
# by `make linux`); the raw results go to BUILD_DIR/bench-results/plugin.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/linux}
out=$build/bench-results/plugin
for program in plugin_bench plugin_load_peak plugin_latency; do
  if [[ ! -x $build/$program ]]; then
    echo "no $program in $build (build it first: make linux)" >&2
    exit 1
  fi
done
mkdir -p "$out"
export QV_BENCH_DIR=$out
trap 'rm -f "$out/qv_plugin_bench_256MiB.bin"' EXIT

echo "== plugin_bench"
# The repetitions of the load and of the bare read take turns (in random
# order), so that a slower spell of a shared machine falls on both alike
# rather than on all of one and none of the other.
"$build/plugin_bench" --benchmark_out="$out/plugin_bench.json" --benchmark_out_format=json \
  --benchmark_counters_tabular=true --benchmark_enable_random_interleaving=true
echo

echo "== plugin_load_peak"
file=$out/qv_plugin_bench_256MiB.bin
"$build/plugin_load_peak" plugin "$file" | tee "$out/peak-plugin.txt"
"$build/plugin_load_peak" bare "$file" | tee "$out/peak-bare.txt"
echo

echo "== plugin_latency"
[[ -f $out/latency-5MiB.wav ]] || "$build/plugin_latency" make wav "$out/latency-5MiB.wav"
[[ -f $out/latency-5MiB.mp3 ]] || "$build/plugin_latency" make mp3 "$out/latency-5MiB.mp3"
# The goal is the plugin's and the library's own work: the output's modelled
# latency (FSOUND_LATENCY, 160 ms by default in real time, as the real
# library's) is set to 0; one run with the default shows what a user hears.
FSOUND_LATENCY=0 "$build/plugin_latency" measure "$out/latency-5MiB.wav" 21 | tee "$out/latency-wav.txt" | tail -1
FSOUND_LATENCY=0 "$build/plugin_latency" measure "$out/latency-5MiB.mp3" 21 | tee "$out/latency-mp3.txt" | tail -1
env -u FSOUND_LATENCY "$build/plugin_latency" measure "$out/latency-5MiB.wav" 21 |
  tee "$out/latency-wav-output.txt" | tail -1
echo

python3 "$root/scripts/bench-report.py" plugin "$out"
