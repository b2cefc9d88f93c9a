#!/usr/bin/env python3
"""Writes sample audio for the demo and the tests: a WAV file with one
distinct note per second, so that a listener (or a test measuring the
output) can tell which second of the file is playing.

The notes climb the C major scale from middle C (C4, 261.63 Hz): second 0
is C4, second 1 is D4, ... second 7 is C5, and on up. Every note has the
same amplitude and a short fade at each end, so seconds do not click.

    make-samples.py OUT.wav [--seconds N] [--rate HZ] [--channels 1|2]
                            [--amplitude A]

Also importable: note_frequency(k) and write_notes(path, ...).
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
    parser = argparse.ArgumentParser(description="Write a WAV of one note per second.")
    parser.add_argument("out", help="the WAV file to write")
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--rate", type=int, default=44100)
    parser.add_argument("--channels", type=int, choices=(1, 2), default=1)
    parser.add_argument("--amplitude", type=float, default=0.5)
    args = parser.parse_args(argv)
    if args.seconds < 1 or args.rate < 1000 or not 0.0 < args.amplitude <= 1.0:
        parser.error("seconds >= 1, rate >= 1000 and 0 < amplitude <= 1, please")
    write_notes(args.out, args.seconds, args.rate, args.channels, args.amplitude)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
