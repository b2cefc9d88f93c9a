#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing, the demo and the
# Windows build need, make itself included, so that it is the first command
# on a bare Debian 12 system. Run it as root, or as a user who may use sudo.
# Does nothing when everything is present already.
# Usage: scripts/install-deps.sh [linux|windows|all]   (default: all)
set -euo pipefail

want=${1:-all}

# llvm: the sanitizers find `llvm-symbolizer` on the PATH through it; the
# leak suppressions name functions, which needs a symbolizer.
# tmux: the console's terminal tests drive layout-host in a real terminal.
linux_pkgs=(
  make build-essential cmake ninja-build pkg-config
  clang-14 libclang-rt-14-dev lld-14 llvm
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsndfile1-dev libsoxr-dev libsamplerate0-dev libsdl2-dev libreadline-dev
  libvorbis-dev libopusfile-dev libmpg123-dev
  sox libsox-fmt-mp3 binutils file zip unzip python3 tmux
  lame opus-tools
  # Whole-process peers that `make bench` sets the stand-in beside (flac and
  # vorbis-tools: the reference decoders' own programs, flac -d and oggdec;
  # vorbis-tools' oggenc also makes chained Ogg fixtures for the tests).
  ffmpeg mpg123 sndfile-programs flac vorbis-tools
  # Recordings that the sound tests play (Ogg Vorbis and WAV made by others).
  sound-theme-freedesktop oxygen-sounds yaru-theme-sound eiskaltdcpp-sounds sound-icons
  # The format and lint checks (lint.format, lint.tidy): Debian's clang-format
  # and clang-tidy, version 14 on Debian 12.
  clang-format clang-tidy
  # The Linux tree also registers the Windows tests (the cross objdumps read
  # the DLLs' tables) and compiles the peer header with mingw-w64.
  binutils-mingw-w64-i686 gcc-mingw-w64-i686-win32 g++-mingw-w64-i686-win32
  binutils-mingw-w64-x86-64 gcc-mingw-w64-x86-64-win32 g++-mingw-w64-x86-64-win32
)
# Both Windows targets: the 32-bit one (i686) and the 64-bit one (x86-64),
# each with the win32 thread model, and Wine for both (wine64 runs the 64-bit
# programs; a 32-bit prefix still works beside it).
windows_pkgs=(
  g++-mingw-w64-i686-win32 gcc-mingw-w64-i686-win32 binutils-mingw-w64-i686
  mingw-w64-i686-dev wine wine32:i386
  g++-mingw-w64-x86-64-win32 gcc-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev wine64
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
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "$0: installing ${missing[*]} needs root: run this as root, or install sudo" >&2
    exit 1
  fi
  sudo=(sudo)
fi

need_i386=0
for p in "${missing[@]}"; do [[ $p == *:i386 ]] && need_i386=1; done
if [[ $need_i386 -eq 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
