#!/usr/bin/env bash
# Runs every benchmark program of the Linux build (build/linux/*_bench) and
# prints its figures; for the sound library, also its cost against sox's
# decode of the same files, beside the goals in bench/goals.tsv. The plugin's own figures come last, from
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

# The sound library's figures beside their goals (bench/goals.tsv).
if [[ -f $out/sound_bench.json ]]; then
  python3 "$root/scripts/bench-report.py" sound "$out"
fi

echo
"$root/scripts/bench-plugin.sh" "$build"
