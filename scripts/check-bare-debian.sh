#!/usr/bin/env bash
# Runs the README's set-up and build commands in a fresh minimal Debian 12
# root, as a new user would on a bare machine: debootstrap --variant=minbase
# bookworm, a copy of the committed tree, then inside a chroot
#   scripts/install-deps.sh ; make demo ; make test
# each timed. Needs root, network access to a Debian mirror and a few GB of
# disk. Not part of `make test`.
# Usage: scripts/check-bare-debian.sh [DIR]   (default: a new directory under /var/tmp)
#        QV_MIRROR=http://deb.debian.org/debian   the mirror to bootstrap from
#        QV_KEEP_ROOT=1                           keep DIR afterwards
#        CMAKE_BUILD_PARALLEL_LEVEL=N             passed on to the builds inside
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ $(id -u) -ne 0 ]]; then
  echo "$0: debootstrap and chroot need root" >&2
  exit 2
fi
target=${1:-$(mktemp -d /var/tmp/qv-bare-debian.XXXXXX)}
mirror=${QV_MIRROR:-http://deb.debian.org/debian}

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  if [[ ${QV_KEEP_ROOT:-0} != 1 && -d $target ]]; then rm -rf --one-file-system "$target"; fi
}
trap cleanup EXIT

if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
fi

seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { s = b - a; printf "%dm%04.1fs", s / 60, s % 60 }'; }

start=$(seconds)
debootstrap --variant=minbase bookworm "$target" "$mirror" >"$target.debootstrap.log" 2>&1 || {
  tail -20 "$target.debootstrap.log" >&2
  exit 1
}
echo "debootstrap --variant=minbase bookworm: $(elapsed "$start" "$(seconds)")"
rm -f "$target.debootstrap.log"

# The committed tree only (what a fresh clone holds), without build outputs.
mkdir -p "$target/root/qv_sndhub"
git -C "$root" archive HEAD | tar -x -C "$target/root/qv_sndhub"

for fs in proc sys dev dev/pts; do
  mkdir -p "$target/$fs"
  mount --bind "/$fs" "$target/$fs"
  mounted+=("$target/$fs")
done
cp /etc/resolv.conf "$target/etc/resolv.conf"

# Each README command on its own, timed, in a login-like environment.
run_in_root() {
  local began status
  began=$(seconds)
  status=0
  chroot "$target" /usr/bin/env -i HOME=/root TERM=dumb PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 ${CMAKE_BUILD_PARALLEL_LEVEL:+CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL} \
    bash -c "cd /root/qv_sndhub && $1" >"$target/root/last.log" 2>&1 || status=$?
  echo "$1: exit status $status, $(elapsed "$began" "$(seconds)")"
  if [[ $status -ne 0 ]]; then
    tail -40 "$target/root/last.log" >&2
    return 1
  fi
  grep -E 'tests passed|tests failed' "$target/root/last.log" || tail -3 "$target/root/last.log"
}

if chroot "$target" sh -c 'command -v make' >/dev/null; then
  echo "$0: the fresh root already has make; it is not bare" >&2
  exit 1
fi
run_in_root "scripts/install-deps.sh"
run_in_root "make demo"
run_in_root "make test"
