#!/usr/bin/env python3
"""Writes sample audio for the demo and the tests: a WAV file with one
distinct note per second, so that a listener (or a test measuring the
output) can tell which second of the file is playing.

The notes climb the C major scale from middle C (C4, 261.63 Hz): second 0
is C4, second 1 is D4, ... second 7 is C5, and on up. Every note has the
same amplitude and a short fade at each end, so seconds do not click.

    make-samples.py OUT.wav [--seconds N] [--rate HZ] [--channels 1|2]
                            [--amplitude A]

Prints one line that says what it wrote. Also importable: note_frequency(k),
note_name(k) and write_notes(path, ...).
"""
import argparse
import math
import struct
import sys
import wave

# Semitone steps of the major scale from its tonic.
_MAJOR_STEPS = [0, 2, 4, 5, 7, 9, 11]
_C4 = 261.6255653005986
_FADE_SECONDS = 0.005


def note_frequency(second):
    """The frequency in hertz of the note played during `second`."""
    octave, degree = divmod(second, len(_MAJOR_STEPS))
    semitones = 12 * octave + _MAJOR_STEPS[degree]
    return _C4 * 2.0 ** (semitones / 12.0)


def note_name(second):
    """The name of the note played during `second`: "C4", "D4", ... "C5"."""
    octave, degree = divmod(second, len(_MAJOR_STEPS))
    return "CDEFGAB"[degree] + str(4 + octave)


def note_samples(seconds, rate, amplitude):
    """The mono samples (floats in -1..1) of `seconds` notes."""
    fade = max(1, int(_FADE_SECONDS * rate))
    out = []
    for second in range(seconds):
        step = 2.0 * math.pi * note_frequency(second) / rate
        for i in range(rate):
            gain = min(1.0, i / fade, (rate - 1 - i) / fade)
            out.append(amplitude * gain * math.sin(step * i))
    return out


def write_wav(path, samples, rate, channels):
    """Writes mono float samples as a 16-bit PCM WAV, the same in every channel."""
    frames = bytearray()
    for value in samples:
        word = struct.pack("<h", max(-32767, min(32767, int(round(value * 32767)))))
        frames += word * channels
    with wave.open(path, "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(bytes(frames))


def write_notes(path, seconds=10, rate=44100, channels=1, amplitude=0.5):
    write_wav(path, note_samples(seconds, rate, amplitude), rate, channels)


def main(argv):
    parser = argparse.ArgumentParser(
        description="Write a 16-bit PCM WAV file of one note a second, up the C major scale "
                    "from middle C (second 0 is C4, second 1 D4, ...), so that a listener or a "
                    "test can tell which second of the file is playing.")
    parser.add_argument("out", metavar="OUT.wav", help="the WAV file to write (replaced if it "
                        "exists)")
    parser.add_argument("--seconds", type=int, default=10, metavar="N",
                        help="how many seconds, one note each (default 10)")
    parser.add_argument("--rate", type=int, default=44100, metavar="HZ",
                        help="the sample rate in hertz, 1000 or more (default 44100)")
    parser.add_argument("--channels", type=int, choices=(1, 2), default=1,
                        help="1 for mono, 2 for stereo with the same note in both (default 1)")
    parser.add_argument("--amplitude", type=float, default=0.5, metavar="A",
                        help="the peak of each note, above 0 and at most 1 for full scale "
                             "(default 0.5)")
    args = parser.parse_args(argv)
    if args.seconds < 1 or args.rate < 1000 or not 0.0 < args.amplitude <= 1.0:
        parser.error("seconds >= 1, rate >= 1000 and 0 < amplitude <= 1, please")
    write_notes(args.out, args.seconds, args.rate, args.channels, args.amplitude)
    last = args.seconds - 1
    print("wrote %s: %d s at %d Hz, %s, notes %s (%.2f Hz) to %s (%.2f Hz)" % (
        args.out, args.seconds, args.rate, "mono" if args.channels == 1 else "stereo",
        note_name(0), note_frequency(0), note_name(last), note_frequency(last)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
