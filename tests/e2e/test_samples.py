"""scripts/make-samples.py as a user runs it: its --help says what every
option does, and a run says what it wrote."""
import os
import re
import subprocess
import sys
import unittest
import wave

from e2e_support import SAMPLES_SCRIPT, make_work_dir


def run_script(*args):
    return subprocess.run([sys.executable, SAMPLES_SCRIPT] + list(args), capture_output=True,
                          text=True, timeout=60)


class SampleScriptTests(unittest.TestCase):
    def test_help_says_what_each_option_does(self):
        proc = run_script("--help")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        # Each option's text: its row and the indented rows that go on with it.
        texts = {}
        for row in proc.stdout.splitlines():
            match = re.match(r"^  (\S+(?: \S+)?)(?:  +(.*))?$", row)
            if match:
                name = match.group(1)
                texts[name] = match.group(2) or ""
            elif row.startswith("      ") and texts:
                texts[name] += " " + row.strip()
        for option in ("OUT.wav", "--seconds N", "--rate HZ", "--channels {1,2}",
                       "--amplitude A"):
            with self.subTest(option=option):
                self.assertIn(option, texts, proc.stdout)
                self.assertGreaterEqual(len(texts[option].split()), 4, proc.stdout)
                if option != "OUT.wav":
                    self.assertIn("(default ", texts[option])

    def test_a_run_says_what_it_wrote(self):
        work = make_work_dir("samples")
        # (arguments, the line it prints, frames, channels, rate)
        cases = [
            ([], "3 s at 44100 Hz, mono, notes C4 (261.63 Hz) to E4 (329.63 Hz)", 3, 1, 44100),
            (["--channels", "2", "--rate", "8000", "--seconds", "9"],
             "9 s at 8000 Hz, stereo, notes C4 (261.63 Hz) to D5 (587.33 Hz)", 9, 2, 8000),
        ]
        for args, said, seconds, channels, rate in cases:
            with self.subTest(args=args):
                out = os.path.join(work, "notes.wav")
                extra = [] if "--seconds" in args else ["--seconds", "3"]
                proc = run_script(out, *(args + extra))
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stdout, "wrote %s: %s\n" % (out, said))
                with wave.open(out) as f:
                    self.assertEqual((f.getnframes(), f.getnchannels(), f.getframerate()),
                                     (seconds * rate, channels, rate))

    def test_a_wrong_value_is_refused_and_nothing_is_said_to_be_written(self):
        out = os.path.join(make_work_dir("samples"), "notes.wav")
        for args in (["--seconds", "0"], ["--rate", "10"], ["--amplitude", "2"]):
            with self.subTest(args=args):
                proc = run_script(out, *args)
                self.assertEqual(proc.returncode, 2)
                self.assertEqual(proc.stdout, "")
                self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
