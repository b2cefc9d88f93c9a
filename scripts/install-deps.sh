#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing, the demo and the
# Windows build need. Does nothing when everything is present already.
# Usage: scripts/install-deps.sh [linux|windows|all]   (default: all)
set -euo pipefail

want=${1:-all}

linux_pkgs=(
  build-essential cmake ninja-build pkg-config
  clang-14 libclang-rt-14-dev lld-14
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsndfile1-dev libsamplerate0-dev libsdl2-dev libreadline-dev
  libvorbis-dev libopusfile-dev libmpg123-dev
  sox libsox-fmt-mp3 binutils file zip unzip python3
  # The Linux tree also registers the Windows tests (the cross objdump reads
  # the DLL's tables) and compiles the peer header with mingw-w64.
  binutils-mingw-w64-i686 gcc-mingw-w64-i686-win32 g++-mingw-w64-i686-win32
)
windows_pkgs=(
  g++-mingw-w64-i686-win32 gcc-mingw-w64-i686-win32 binutils-mingw-w64-i686
  mingw-w64-i686-dev wine wine32:i386
)

case "$want" in
  linux) pkgs=("${linux_pkgs[@]}") ;;
  windows) pkgs=("${windows_pkgs[@]}") ;;
  all) pkgs=("${linux_pkgs[@]}" "${windows_pkgs[@]}") ;;
  *) echo "usage: $0 [linux|windows|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi

need_i386=0
for p in "${missing[@]}"; do [[ $p == *:i386 ]] && need_i386=1; done
if [[ $need_i386 -eq 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
