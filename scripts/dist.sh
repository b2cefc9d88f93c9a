#!/usr/bin/env bash
# Packs the Windows builds, 32-bit and 64-bit. Run after `make windows`
# (`make dist` does both). QV_WIN32_BUILD_DIR, QV_WIN64_BUILD_DIR and
# QV_DIST_DIR choose other folders to read and write.
#
#   build/dist/qv_sndhub-VERSION-windows.zip, for users:
#     win32/qv_sndhub.p    the plugin for the 32-bit Layout (imports fmod.dll)
#     win64/qv_sndhub.p    the plugin for the 64-bit Layout (imports fmod64.dll)
#     README.txt           scripts/dist-windows-readme.txt, with Windows line ends
#   One zip holds both: one download whatever Layout the artist runs (a
#   studio often has both), and the two files share one name, so the folder
#   says which is which.
#
#   build/dist/qv_sndhub-peer-kit-VERSION-windows.zip, for developers of peer
#   plugins:
#     GUIDE.txt                          scripts/dist-peer-kit-guide.txt
#     include/control/control_message.h  the message header (84-byte record on both)
#     example/example_peer.c             the example peer's source
#     example/win32/example_peer.p       built for the 32-bit host
#     example/win64/example_peer.p       built for the 64-bit host
#     win32/layout-host.exe              the stand-in host, 32-bit
#     win64/layout-host.exe              the stand-in host, 64-bit
#     win32/standin/fmod.dll             the stand-in sound library, 32-bit
#     win64/standin/fmod64.dll           the stand-in sound library, 64-bit
#   The stand-in sound library plays silently (into a WAV file or to
#   nothing) and says so; its own folder keeps it from being taken for the
#   real library, which a peer developer copies beside the host.
#   A host loads only plugins of its own bitness, so each bitness has its
#   host and its peer, in folders named as in the users' zip: both zips
#   unpacked into one folder put each qv_sndhub.p beside its layout-host.exe.
#
# The zips are named "windows" rather than after a bitness because each
# holds both. VERSION is the project's version (CMakeLists.txt), which each
# build tree holds in version.txt; the two trees must agree. In the two
# texts, @VERSION@ becomes it, and the zips are named as this script names
# them.
#
# Each plugin's export and import tables are checked first, against its own
# expectations (tools/expected_pe_tables_win32.txt, _win64.txt), so a DLL
# that would not load in the host, or that needs a compiler runtime DLL, is
# never packed; the example peers and the layout-host.exe programs may import
# only from the system DLLs (layout-host.exe finds the stand-in sound
# library's extras at run time, so it works with the real fmod.dll and
# fmod64.dll). Only the files named here go in: never a test sound DLL.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
win32=${QV_WIN32_BUILD_DIR:-$root/build/win32}
win64=${QV_WIN64_BUILD_DIR:-$root/build/win64}
dist=${QV_DIST_DIR:-$root/build/dist}

# The build tree and the objdump of each bitness.
declare -A tree=([win32]=$win32 [win64]=$win64)
declare -A objdump=([win32]=i686-w64-mingw32-objdump [win64]=x86_64-w64-mingw32-objdump)
declare -A standin=([win32]=standin/fmod.dll [win64]=standin/fmod64.dll)
bitnesses=(win32 win64)

for bits in "${bitnesses[@]}"; do
  for built in qv_sndhub.p example_peer.p layout-host.exe "${standin[$bits]}"; do
    if [[ ! -f ${tree[$bits]}/$built ]]; then
      echo "dist: ${tree[$bits]}/$built is missing: build it first with \`make windows\`" >&2
      exit 1
    fi
  done
done
for tool in zip unzip python3 "${objdump[win32]}" "${objdump[win64]}"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "dist: '$tool' is missing: run scripts/install-deps.sh" >&2
    exit 1
  fi
done

version=
for bits in "${bitnesses[@]}"; do
  version_file=${tree[$bits]}/version.txt
  if [[ ! -f $version_file ]]; then
    echo "dist: $version_file is missing: configure the build with \`make windows\`" >&2
    exit 1
  fi
  tree_version=$(<"$version_file")
  if [[ ! $tree_version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    echo "dist: $version_file holds \"$tree_version\", not a version such as 1.0.0" >&2
    exit 1
  fi
  if [[ -n $version && $tree_version != "$version" ]]; then
    echo "dist: the win32 tree is version $version but the win64 tree $tree_version:" \
      "build both again with \`make windows\`" >&2
    exit 1
  fi
  version=$tree_version
done
user_name=qv_sndhub-$version-windows
kit_name=qv_sndhub-peer-kit-$version-windows
zip_file=$dist/$user_name.zip

# text FILE > OUT: FILE with Windows line ends, the version put in, and the
# zips named as here. FILE must be plain ASCII: the note is read in Notepad
# on any code page.
text() {
  if LC_ALL=C grep -q '[^ -~]' "$1"; then
    echo "dist: $1 holds a character other than printable ASCII:" >&2
    LC_ALL=C grep -n '[^ -~]' "$1" | head -3 >&2
    exit 1
  fi
  sed -e "s/@VERSION@/$version/g" \
      -e "s/qv_sndhub-windows\.zip/$user_name.zip/g" \
      -e "s/qv_sndhub-peer-kit-windows\.zip/$kit_name.zip/g" \
      -e 's/$/\r/' "$1"
}

# The same inputs give the same archive: fixed times, no extra attributes.
stamp=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}

# pack ZIP DIR FILE...: the FILEs of DIR (paths relative to it) into ZIP,
# which must then hold exactly those files and nothing else.
pack() {
  local zip=$1 dir=$2
  shift 2
  local file
  for file in "$@"; do touch -d "@$stamp" "$dir/$file"; done
  (cd "$dir" && zip -q -X -D "$zip" "$@")
  local want got
  want=$(printf '%s\n' "$@" | sort)
  got=$(unzip -Z1 "$zip" | sort)
  if [[ $got != "$want" ]]; then
    echo "dist: unexpected contents of $zip: $(echo $got)" >&2
    exit 1
  fi
  echo "dist: $zip"
  unzip -l "$zip" | sed 's/^/  /'
}

for bits in "${bitnesses[@]}"; do
  python3 "$root/tools/check_pe_tables.py" \
    --objdump "${objdump[$bits]}" \
    --expect "$root/tools/expected_pe_tables_$bits.txt" "${tree[$bits]}/qv_sndhub.p"
done

stage=$dist/$user_name
rm -rf "$stage" "$zip_file"
for bits in "${bitnesses[@]}"; do
  mkdir -p "$stage/$bits"
  cp "${tree[$bits]}/qv_sndhub.p" "$stage/$bits/qv_sndhub.p"
done
text "$root/scripts/dist-windows-readme.txt" >"$stage/README.txt"
if ! grep -q "^Version $version" "$stage/README.txt"; then
  echo "dist: the install note does not name version $version" >&2
  exit 1
fi

pack "$zip_file" "$stage" README.txt win32/qv_sndhub.p win64/qv_sndhub.p

# ---------------------------------------------------------------------------
# The peer kit.

# The kit carries no DLL of the real sound library: the examples, the hosts
# and the stand-in sound library may import from the system's DLLs only; the
# examples export their descriptor alone, the stand-in the functions its
# build lists (standin/exports.txt: the plugin's imports and the extras
# layout-host.exe looks up).
system_dlls=(--dll KERNEL32.dll --dll msvcrt.dll)
for bits in "${bitnesses[@]}"; do
  python3 "$root/tools/check_pe_dlls.py" --objdump "${objdump[$bits]}" "${system_dlls[@]}" \
    --export _mod_descrip "${tree[$bits]}/example_peer.p"
  python3 "$root/tools/check_pe_dlls.py" --objdump "${objdump[$bits]}" "${system_dlls[@]}" \
    "${tree[$bits]}/layout-host.exe"
  standin_exports=()
  while read -r name; do standin_exports+=(--export "$name"); done \
    <"${tree[$bits]}/standin/exports.txt"
  python3 "$root/tools/check_pe_dlls.py" --objdump "${objdump[$bits]}" "${system_dlls[@]}" \
    "${standin_exports[@]}" "${tree[$bits]}/${standin[$bits]}"
done

kit_zip=$dist/$kit_name.zip
kit=$dist/$kit_name
rm -rf "$kit" "$kit_zip"
mkdir -p "$kit/include/control" "$kit/example"
cp "$root/control/control_message.h" "$kit/include/control/control_message.h"
cp "$root/examples/peer/example_peer.c" "$kit/example/example_peer.c"
for bits in "${bitnesses[@]}"; do
  mkdir -p "$kit/$bits" "$kit/example/$bits"
  cp "${tree[$bits]}/example_peer.p" "$kit/example/$bits/example_peer.p"
  cp "${tree[$bits]}/layout-host.exe" "$kit/$bits/layout-host.exe"
  mkdir -p "$kit/$bits/standin"
  cp "${tree[$bits]}/${standin[$bits]}" "$kit/$bits/${standin[$bits]}"
done
text "$root/scripts/dist-peer-kit-guide.txt" >"$kit/GUIDE.txt"
pack "$kit_zip" "$kit" GUIDE.txt include/control/control_message.h example/example_peer.c \
  example/win32/example_peer.p example/win64/example_peer.p \
  win32/layout-host.exe win64/layout-host.exe win32/standin/fmod.dll win64/standin/fmod64.dll
