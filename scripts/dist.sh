#!/usr/bin/env bash
# Packs the Windows builds. Run after `make windows` (`make dist` does both).
# QV_WIN32_BUILD_DIR and QV_DIST_DIR choose other folders to read and write.
#
#   build/dist/qv_sndhub-VERSION-win32.zip, for users: qv_sndhub.p and
#   README.txt (scripts/dist-win32-readme.txt, with Windows line ends).
#
#   build/dist/qv_sndhub-peer-kit-VERSION-win32.zip, for developers of peer
#   plugins: the message header, the example peer's source and .p,
#   layout-host.exe and GUIDE.txt (scripts/dist-peer-kit-guide.txt).
#
# VERSION is the project's version (CMakeLists.txt), which the win32 build
# tree holds in version.txt. In the two texts, @VERSION@ becomes it, and the
# zips are named as this script names them.
#
# The plugin's export and import tables are checked first, so a DLL that
# would not load in the host, or that needs a compiler runtime DLL, is never
# packed; the example peer and layout-host.exe may import only from the
# system DLLs (layout-host.exe finds the stand-in sound library's extras at
# run time, so it works with the real fmod.dll). Only the files named here
# go in: never the test fmod.dll.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
win32=${QV_WIN32_BUILD_DIR:-$root/build/win32}
dist=${QV_DIST_DIR:-$root/build/dist}
plugin=$win32/qv_sndhub.p

for built in "$plugin" "$win32/example_peer.p" "$win32/layout-host.exe"; do
  if [[ ! -f $built ]]; then
    echo "dist: $built is missing: build it first with \`make windows\`" >&2
    exit 1
  fi
done
for tool in zip unzip python3 i686-w64-mingw32-objdump; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "dist: '$tool' is missing: run scripts/install-deps.sh" >&2
    exit 1
  fi
done

version_file=$win32/version.txt
if [[ ! -f $version_file ]]; then
  echo "dist: $version_file is missing: configure the build with \`make windows\`" >&2
  exit 1
fi
version=$(<"$version_file")
if [[ ! $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "dist: $version_file holds \"$version\", not a version such as 1.0.0" >&2
  exit 1
fi
user_name=qv_sndhub-$version-win32
kit_name=qv_sndhub-peer-kit-$version-win32
zip_file=$dist/$user_name.zip

# text FILE > OUT: FILE with Windows line ends, the version put in, and the
# zips named as here.
text() {
  sed -e "s/@VERSION@/$version/g" \
      -e "s/qv_sndhub-win32\.zip/$user_name.zip/g" \
      -e "s/qv_sndhub-peer-kit-win32\.zip/$kit_name.zip/g" \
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

python3 "$root/tools/check_pe_tables.py" \
  --objdump i686-w64-mingw32-objdump \
  --expect "$root/tools/expected_pe_tables.txt" "$plugin"

stage=$dist/$user_name
rm -rf "$stage" "$zip_file"
mkdir -p "$stage"
cp "$plugin" "$stage/qv_sndhub.p"
text "$root/scripts/dist-win32-readme.txt" >"$stage/README.txt"
if ! grep -q "^Version $version" "$stage/README.txt"; then
  echo "dist: the install note does not name version $version" >&2
  exit 1
fi

pack "$zip_file" "$stage" qv_sndhub.p README.txt

# ---------------------------------------------------------------------------
# The peer kit.

# The kit carries no DLL: the example and the host may import from the
# system's DLLs only, and the example exports its descriptor alone.
system_dlls=(--dll KERNEL32.dll --dll msvcrt.dll)
python3 "$root/tools/check_pe_dlls.py" --objdump i686-w64-mingw32-objdump "${system_dlls[@]}" \
  --export _mod_descrip "$win32/example_peer.p"
python3 "$root/tools/check_pe_dlls.py" --objdump i686-w64-mingw32-objdump "${system_dlls[@]}" \
  "$win32/layout-host.exe"

kit_zip=$dist/$kit_name.zip
kit=$dist/$kit_name
rm -rf "$kit" "$kit_zip"
mkdir -p "$kit/include/control" "$kit/example"
cp "$root/control/control_message.h" "$kit/include/control/control_message.h"
cp "$root/examples/peer/example_peer.c" "$kit/example/example_peer.c"
cp "$win32/example_peer.p" "$kit/example/example_peer.p"
cp "$win32/layout-host.exe" "$kit/layout-host.exe"
text "$root/scripts/dist-peer-kit-guide.txt" >"$kit/GUIDE.txt"
pack "$kit_zip" "$kit" GUIDE.txt example/example_peer.c example/example_peer.p \
  include/control/control_message.h layout-host.exe
