#!/usr/bin/env bash
# Runs every benchmark program of the Linux build (build/linux/*_bench) and
# prints its figures; then the whole-process figures (bench/process_bench.py:
# layout-host against sox, ffmpeg, mpg123, sndfile-convert and opusdec run on
# the same 10 s files, then like for like on 10-minute files made once, with
# flac and oggdec beside them); then the sound library's figures, each beside
# its best peer's and its goal in bench/goals.tsv. The plugin's own figures come last,
# from scripts/bench-plugin.sh.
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

# Hour-long files of every format for the seek benchmark, made once (all at
# once, about a minute): a slow sweep over a steady tone, mono 44.1 kHz.
mkdir -p "$FSOUND_BENCH_DIR"
hour=$FSOUND_BENCH_DIR/hour
synth=(sox -q -n -r 44100 -c 1 -b 16 -t wav - synth 3600 sine 220:880 sine 330 remix - vol 0.4)
make_hour() {  # EXTENSION: the file, through a temporary name so a cut run leaves none
  [[ -s $hour.$1 ]] && return 0
  case $1 in
    opus) "${synth[@]}" 2>/dev/null | opusenc --quiet - "$hour.tmp.$1" ;;
    *) "${synth[@]}" 2>/dev/null | sox -q -t wav - "$hour.tmp.$1" 2>/dev/null ;;
  esac
  mv "$hour.tmp.$1" "$hour.$1"
}
pids=()
for extension in wav aiff flac ogg mp3 opus; do make_hour "$extension" & pids+=($!); done
for pid in "${pids[@]}"; do wait "$pid"; done

for program in "${programs[@]}"; do
  name=$(basename "$program")
  echo "== $name"
  "$program" --benchmark_out="$out/$name.json" --benchmark_out_format=json \
    --benchmark_counters_tabular=true
  echo
done

# Whole process against whole process, on the 10 s files that sound_bench wrote
# and on 10-minute files made from them (the first run encodes them, a minute).
echo "== whole-process figures (bench/process_bench.py)"
python3 "$root/bench/process_bench.py" "$build" "$FSOUND_BENCH_DIR" "$out/process.json"
echo

# The sound library's figures beside their peers' and their goals (bench/goals.tsv).
if [[ -f $out/sound_bench.json ]]; then
  python3 "$root/scripts/bench-report.py" sound "$out"
fi

echo
"$root/scripts/bench-plugin.sh" "$build"
