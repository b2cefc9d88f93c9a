#!/usr/bin/env bash
# Packs the Windows builds. Run after `make windows` (`make dist` does both).
# QV_WIN32_BUILD_DIR and QV_DIST_DIR choose other folders to read and write.
#
#   build/dist/qv_sndhub-win32.zip, for users: qv_sndhub.p and README.txt
#   (scripts/dist-win32-readme.txt, with Windows line ends).
#
#   build/dist/qv_sndhub-peer-kit-win32.zip, for developers of peer plugins:
#   the message header, the example peer's source and .p, layout-host.exe
#   and GUIDE.txt (scripts/dist-peer-kit-guide.txt).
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
zip_file=$dist/qv_sndhub-win32.zip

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

python3 "$root/tools/check_pe_tables.py" \
  --objdump i686-w64-mingw32-objdump \
  --expect "$root/tools/expected_pe_tables.txt" "$plugin"

stage=$dist/qv_sndhub-win32
rm -rf "$stage" "$zip_file"
mkdir -p "$stage"
cp "$plugin" "$stage/qv_sndhub.p"
sed 's/$/\r/' "$root/scripts/dist-win32-readme.txt" >"$stage/README.txt"

# The same inputs give the same archive: fixed times, no extra attributes.
stamp=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}
touch -d "@$stamp" "$stage/qv_sndhub.p" "$stage/README.txt"
(cd "$stage" && zip -q -X -D "$zip_file" qv_sndhub.p README.txt)

contents=$(unzip -Z1 "$zip_file" | sort | tr '\n' ' ')
if [[ $contents != "README.txt qv_sndhub.p " ]]; then
  echo "dist: unexpected contents of $zip_file: $contents" >&2
  exit 1
fi
echo "dist: $zip_file"
unzip -l "$zip_file" | sed 's/^/  /'

# ---------------------------------------------------------------------------
# The peer kit.

# The kit carries no DLL: the example and the host may import from the
# system's DLLs only, and the example exports its descriptor alone.
system_dlls=(--dll KERNEL32.dll --dll msvcrt.dll)
python3 "$root/tools/check_pe_dlls.py" --objdump i686-w64-mingw32-objdump "${system_dlls[@]}" \
  --export _mod_descrip "$win32/example_peer.p"
python3 "$root/tools/check_pe_dlls.py" --objdump i686-w64-mingw32-objdump "${system_dlls[@]}" \
  "$win32/layout-host.exe"

kit_zip=$dist/qv_sndhub-peer-kit-win32.zip
kit=$dist/qv_sndhub-peer-kit-win32
rm -rf "$kit" "$kit_zip"
mkdir -p "$kit/include/control" "$kit/example"
cp "$root/control/control_message.h" "$kit/include/control/control_message.h"
cp "$root/examples/peer/example_peer.c" "$kit/example/example_peer.c"
cp "$win32/example_peer.p" "$kit/example/example_peer.p"
cp "$win32/layout-host.exe" "$kit/layout-host.exe"
sed 's/$/\r/' "$root/scripts/dist-peer-kit-guide.txt" >"$kit/GUIDE.txt"
kit_files=(GUIDE.txt example/example_peer.c example/example_peer.p
           include/control/control_message.h layout-host.exe)
for file in "${kit_files[@]}"; do touch -d "@$stamp" "$kit/$file"; done
(cd "$kit" && zip -q -X -D "$kit_zip" "${kit_files[@]}")

contents=$(unzip -Z1 "$kit_zip" | sort | tr '\n' ' ')
if [[ $contents != "GUIDE.txt example/example_peer.c example/example_peer.p include/control/control_message.h layout-host.exe " ]]; then
  echo "dist: unexpected contents of $kit_zip: $contents" >&2
  exit 1
fi
echo "dist: $kit_zip"
unzip -l "$kit_zip" | sed 's/^/  /'
