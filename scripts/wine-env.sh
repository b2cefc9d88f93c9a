#!/usr/bin/env bash
# Runs a Windows program under Wine in a private, quiet Wine prefix.
#
#   scripts/wine-env.sh PREFIX_DIR [--] PROGRAM.exe [ARGS...]
#   scripts/wine-env.sh PREFIX_DIR --init      (only make the prefix ready)
#
# The prefix is a 32-bit one unless WINEARCH=win64 is set: a 64-bit prefix
# runs the 64-bit programs (and 32-bit ones too). One prefix is of one kind
# for good, so give each kind its own PREFIX_DIR.
#
# PREFIX_DIR is created on first use (wineboot, about half a minute) and then
# reused. Several callers may start at once: the first makes the prefix while
# the others wait for it. No display, sound device or terminal is needed, and
# it works as root as long as PREFIX_DIR belongs to the user running it (a
# folder inside the build tree does).
#
# The program's exit status is passed on. Wine's own chatter is switched off
# (WINEDEBUG=-all); the program's standard output and error are untouched.
set -euo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: $0 PREFIX_DIR [--] PROGRAM [ARGS...] | $0 PREFIX_DIR --init" >&2
  exit 2
fi

prefix=$1
shift
[[ ${1-} == -- ]] && shift

for tool in wine wineboot wineserver flock; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$0: '$tool' is missing; run scripts/install-deps.sh windows" >&2
    exit 2
  fi
done

mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)

export WINEPREFIX=$prefix
case ${WINEARCH:-win32} in
  win32 | win64) export WINEARCH=${WINEARCH:-win32} ;;
  *)
    echo "$0: WINEARCH=$WINEARCH: use win32 or win64" >&2
    exit 2
    ;;
esac
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs: the programs we run need neither.
export WINEDLLOVERRIDES="mscoree=;mshtml=;${WINEDLLOVERRIDES-}"
# Wine wants a home directory; CI shells may not set one.
export HOME=${HOME:-$prefix}
unset DISPLAY WAYLAND_DISPLAY

# The first caller makes the prefix; the lock keeps the others out until it is
# complete (system.reg is written last, when wineboot has finished).
(
  flock 9
  # .qv-ready names the prefix's kind (empty: a 32-bit prefix made before).
  if [[ -f $prefix/.qv-ready ]]; then
    kind=$(<"$prefix/.qv-ready")
    if [[ ${kind:-win32} != "$WINEARCH" ]]; then
      echo "wine-env: $prefix is a ${kind:-win32} prefix, not $WINEARCH: give each its own" >&2
      exit 2
    fi
  fi
  if [[ ! -s $prefix/system.reg || ! -f $prefix/.qv-ready ]]; then
    echo "wine-env: preparing the Wine prefix $prefix (first run only)" >&2
    wineboot --init >/dev/null 2>&1 || true
    wineserver --wait || true
    if [[ ! -s $prefix/system.reg ]]; then
      echo "wine-env: wineboot did not create $prefix/system.reg" >&2
      exit 1
    fi
    echo "$WINEARCH" >"$prefix/.qv-ready"
  fi
) 9>"$prefix.lock"

if [[ ${1-} == --init ]]; then
  exit 0
fi
if [[ $# -eq 0 ]]; then
  echo "$0: no program to run" >&2
  exit 2
fi

if [[ $1 == */* && ! -f $1 ]]; then
  echo "wine-env: $1 is missing: build it first with \`make windows\`" >&2
  exit 2
fi

status=0
wine "$@" || status=$?
exit "$status"
