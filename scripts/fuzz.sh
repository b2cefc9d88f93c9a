#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang-14, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz, writes their seed corpora with
# the project's own seed generator, runs each harness and prints its figures:
# executions, time, corpus (units and size, as libFuzzer counts them), edges
# covered and result.
#
#   scripts/fuzz.sh [HARNESS...]          each for FUZZ_SECONDS (default 60); the
#                                         corpus grows in build/fuzz/corpus/HARNESS
#   scripts/fuzz.sh --smoke HARNESS...    a short fixed run (fixed seed and count)
#                                         on a fresh copy of the seeds, for the tests
#   scripts/fuzz.sh --build-only          configure and build the fuzz tree only
#
# Harnesses: ring, host, load, formats (default: all four; formats is load
# with every format the stand-in decodes opened). The load harnesses take
# inputs of up to FUZZ_MAX_LEN bytes (default 200000), long enough for a
# file of thousands of stacked tags or many Ogg pages. Findings are written to
# build/fuzz/findings/. The exit status is non-zero when a harness found
# anything.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$root/build/fuzz}
seconds=${FUZZ_SECONDS:-60}
mode=long
harnesses=()
for arg in "$@"; do
  case $arg in
    --smoke) mode=smoke ;;
    --build-only) mode=build ;;
    ring|host|load|formats) harnesses+=("$arg") ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "usage: $0 [--smoke|--build-only] [ring|host|load|formats]..." >&2; exit 2 ;;
  esac
done
[[ ${#harnesses[@]} -eq 0 ]] && harnesses=(ring host load formats)

# One configure and build at a time, whoever asks.
mkdir -p "$build"
exec 9>"$build/.fuzz-build.lock"
flock 9
if [[ ! -f $build/build.ninja ]]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON >/dev/null
fi
cmake --build "$build" --target fuzz_ring fuzz_host fuzz_load fuzz_formats fuzz_seeds >/dev/null
flock -u 9
[[ $mode == build ]] && { echo "fuzz harnesses built in $build"; exit 0; }

mkdir -p "$build/findings" "$build/tmp"
export TMPDIR=$build/tmp  # the harnesses' scratch directories
# The smoke runs run at once under ctest: each writes the seeds to a folder
# of its own, so that none copies a seed file while another rewrites it.
if [[ $mode == smoke ]]; then
  seeds=$(mktemp -d "$build/tmp/seeds.XXXXXX")
else
  seeds=$build/seeds
fi
"$build/fuzz_seeds" "$seeds" >/dev/null

# Fixed run lengths for the smoke runs: a few seconds each.
smoke_runs() {
  case $1 in
    ring|host) echo 20000 ;;
    load|formats) echo 1500 ;;
  esac
}

status=0
printf '%-6s %12s %9s %8s %10s %6s  %s\n' harness executions seconds corpus size cover result
for h in "${harnesses[@]}"; do
  program=$build/fuzz_$h
  if [[ $mode == smoke ]]; then
    corpus=$(mktemp -d "$build/tmp/smoke-$h.XXXXXX")
    cp "$seeds/$h"/* "$corpus"/
    options=(-seed=1 -runs="$(smoke_runs "$h")" -max_total_time=60)
  else
    corpus=$build/corpus/$h
    mkdir -p "$corpus"
    options=(-max_total_time="$seconds")
  fi
  case $h in
    load|formats) options+=(-max_len="${FUZZ_MAX_LEN:-200000}") ;;
  esac
  log=$build/fuzz-$h.log
  start=$(date +%s%N)
  set +e
  # Standard output closed: a failed start of the sound library prints there.
  "$program" "${options[@]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -close_fd_mask=1 \
    -artifact_prefix="$build/findings/$h-" "$corpus" "$seeds/$h" >"$log" 2>&1
  rc=$?
  set -e
  elapsed=$(awk -v a="$start" -v b="$(date +%s%N)" 'BEGIN { printf "%.1f", (b - a) / 1e9 }')
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  # The corpus as libFuzzer last counted it (seeds and finds), and its edges covered.
  last=$(grep -aoE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9]+[A-Za-z]*' "$log" | tail -1 || true)
  cover=$(sed -E 's/cov: ([0-9]+).*/\1/' <<<"$last")
  files=$(sed -E 's/.*corp: ([0-9]+)\/.*/\1/' <<<"$last")
  bytes=$(sed -E 's/.*corp: [0-9]+\/([0-9]+[A-Za-z]*)/\1/' <<<"$last")
  if [[ $rc -eq 0 ]]; then
    result=ok
  else
    finding=$(sed -n 's/.*Test unit written to //p' "$log" | tail -1)
    result="FOUND (exit $rc): ${finding:-see $log}"
    status=1
    grep -a -m3 -E 'ERROR|CHECK FAILED|SUMMARY' "$log" | sed 's/^/    /' >&2 || true
  fi
  printf '%-6s %12s %9s %8s %10s %6s  %s\n' "$h" "${executions:-?}" "$elapsed" "${files:-?}" \
    "${bytes:-?}" "${cover:-?}" "$result"
  [[ $mode == smoke ]] && rm -rf "$corpus"
done
[[ $mode == smoke ]] && rm -rf "$seeds"
exit $status
