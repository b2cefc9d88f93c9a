#!/usr/bin/env bash
# The product's main job, here and now: the stand-in host loads the plugin,
# and a scripted peer steers it through every order in real time - load,
# pause, resume, seek, frequency, volume, restart, stop - while the progress
# line follows the plugin's Time reports. `make demo` builds first (build/linux).
#
# Without a sound device the mix goes into build/demo/demo-output.wav instead,
# and the script says where it is.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${QV_BUILD_DIR:-build/linux}  # the tree `make linux` builds
demo=build/demo

if [[ ! -x $build/layout-host || ! -f $build/qv_sndhub.so || ! -f $build/libfsound.so ]]; then
  if [[ $build == build/linux ]]; then make linux; else echo "$build is not built" >&2; exit 1; fi
fi
mkdir -p "$demo"

echo "Making the sample: 16 notes, one a second, up the C major scale from middle C."
python3 scripts/make-samples.py "$demo/notes.wav" --seconds 16

# Does the sound library see a device? (Asked of the stand-in library itself.)
has_device() {
  python3 - "$build/libfsound.so" 2>/dev/null <<'PY'
import ctypes, sys
try:
    sys.exit(0 if ctypes.CDLL(sys.argv[1]).FSOUND_Standin_DeviceAvailable() == 1 else 1)
except (OSError, AttributeError):
    sys.exit(1)
PY
}

output_wav="$root/$demo/demo-output.wav"
rm -f "$output_wav"
if has_device; then
  echo "Playing on the default sound device."
  unset FSOUND_OUTPUT
  wav_fallback=0
else
  echo "No sound device here: the plugin plays into $demo/demo-output.wav instead."
  export FSOUND_OUTPUT="wav:$output_wav"
  wav_fallback=1
fi
unset FSOUND_CLOCK  # real time

cat > "$demo/tour.txt" <<'TOUR'
# Load the sample: it plays from the start (C4, D4, E4).
load build/demo/notes.wav
wait 3000
# Pause for two seconds...
pause
wait 2000
# ...and resume: F4 and G4 follow where it stopped.
pause
wait 2000
# Seek to the middle of the file: D5, the ninth note.
seek 0.5
wait 2000
# A seek to the end is refused by the sound library: the notes go on.
seek 1
wait 1000
# Half the file's rate: an octave lower, at half speed.
freq 22050
wait 3000
# Back to the file's own rate.
freq 44100
wait 1500
# Volume down to a quarter...
volume 64
wait 2000
# ...and back up.
volume 255
# Play again from the start (a restart keeps the rate and volume set before).
restart
wait 2500
# The report says where the sound is, about 160 ms behind what the sound
# library is mixing, as with the real library.
time
# Stop: silence; the reported position stays where the stop happened.
stop
wait 1500
time
quit
TOUR

echo "Running: $build/layout-host --script $demo/tour.txt --echo --progress"
echo
"$build/layout-host" --script "$demo/tour.txt" --echo --progress
echo

if [[ $wav_fallback -eq 1 ]]; then
  seconds=$(python3 -c 'import sys, wave
with wave.open(sys.argv[1]) as w: print("%.1f" % (w.getnframes() / w.getframerate()))' "$output_wav")
  echo "The demo played into: $output_wav (${seconds} s, 16-bit stereo WAV)."
  echo "Listen to it on a machine with sound, e.g.: play $demo/demo-output.wav"
fi
