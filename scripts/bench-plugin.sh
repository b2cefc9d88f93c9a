#!/usr/bin/env bash
# The plugin's speed and memory figures, each beside its goal:
#   - each order (codes 3 to 8) through OnRingEvent and the position report
#     through OnMasterEvent, with a sound library that does nothing, and the
#     heap allocations each makes (counted by an allocator interposer);
#   - LoadStreamFile of a 256 MiB file from the page cache beside a bare
#     open/seek/tell/allocate/read/close of the same file, in the same run;
#   - the peak resident size of one load, one fresh process per case;
#   - latency from the load order to the first sound written by the stand-in
#     sound library, for a 5 MiB WAV and a 5 MiB MP3.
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
"$build/plugin_bench" --benchmark_out="$out/plugin_bench.json" --benchmark_out_format=json \
  --benchmark_counters_tabular=true
echo

echo "== plugin_load_peak"
file=$out/qv_plugin_bench_256MiB.bin
"$build/plugin_load_peak" plugin "$file" | tee "$out/peak-plugin.txt"
"$build/plugin_load_peak" bare "$file" | tee "$out/peak-bare.txt"
echo

echo "== plugin_latency"
[[ -f $out/latency-5MiB.wav ]] || "$build/plugin_latency" make wav "$out/latency-5MiB.wav"
[[ -f $out/latency-5MiB.mp3 ]] || "$build/plugin_latency" make mp3 "$out/latency-5MiB.mp3"
"$build/plugin_latency" measure "$out/latency-5MiB.wav" 21 | tee "$out/latency-wav.txt" | tail -1
"$build/plugin_latency" measure "$out/latency-5MiB.mp3" 21 | tee "$out/latency-mp3.txt" | tail -1
echo

python3 - "$out" <<'PY'
import json, re, sys
out = sys.argv[1]
runs = json.load(open(f"{out}/plugin_bench.json"))["benchmarks"]
by_name = {b["name"]: b for b in runs}
verdict = lambda ok: "ok" if ok else "MISSED"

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
    print(f"  {label:<26}{ns:>8.1f} ns  [< 100 ns] {verdict(ns < 100):<7}"
          f"heap allocations: {allocs} [0] {verdict(allocs == 0)}")

load = by_name.get("BM_LoadStreamFile/repeats:7_median")
bare = by_name.get("BM_BareRead/repeats:7_median")
if load and bare:
    ratio = load["real_time"] / bare["real_time"]
    print(f"  LoadStreamFile 256 MiB   {load['real_time']:>8.1f} ms  bare read {bare['real_time']:.1f} ms"
          f"  ratio {ratio:.3f} [<= 1.05] {verdict(ratio <= 1.05)}  (medians of 7)")

def peak(name):
    text = open(f"{out}/peak-{name}.txt").read()
    v = dict(re.findall(r"(\w+)=(\d+)", text))
    return {k: int(x) for k, x in v.items()}
p, b = peak("plugin"), peak("bare")
growth = p["after_kib"] - p["before_kib"]
limit = p["file_kib"] + 4096
print(f"  peak resident during load +{growth / 1024:.1f} MiB for a {p['file_kib'] / 1024:.0f} MiB file"
      f" [<= file + 4 MiB] {verdict(growth <= limit)}"
      f"  (bare read: +{(b['after_kib'] - b['before_kib']) / 1024:.1f} MiB)")

for fmt, goal in (("wav", 10.0), ("mp3", None)):
    line = open(f"{out}/latency-{fmt}.txt").read().strip().splitlines()[-1]
    v = dict(re.findall(r"(\w+)=([\d.]+)", line))
    med, mx = float(v["median"]), float(v["max"])
    g = f"[< {goal:.0f} ms] {verdict(med < goal)}" if goal else "[reported]"
    print(f"  latency to sound, 5 MiB {fmt.upper()}  median {med:.2f} ms, max {mx:.2f} ms"
          f" over {v['trials']} trials {g}")
PY
