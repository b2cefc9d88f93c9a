#!/usr/bin/env bash
# Packs the Windows plugin for users: build/dist/qv_sndhub-win32.zip with
# qv_sndhub.p and README.txt (scripts/dist-win32-readme.txt, with Windows
# line ends). Run after `make windows` (`make dist` does both).
# QV_WIN32_BUILD_DIR and QV_DIST_DIR choose other folders to read and write.
#
# The plugin's export and import tables are checked first, so a DLL that
# would not load in the host, or that needs a compiler runtime DLL, is never
# packed. Only those two files go in: never the test fmod.dll.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
win32=${QV_WIN32_BUILD_DIR:-$root/build/win32}
dist=${QV_DIST_DIR:-$root/build/dist}
plugin=$win32/qv_sndhub.p
zip_file=$dist/qv_sndhub-win32.zip

if [[ ! -f $plugin ]]; then
  echo "dist: $plugin is missing: build it first with \`make windows\`" >&2
  exit 1
fi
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
