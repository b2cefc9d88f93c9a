"""Kinds of file on which the real sound library was seen to do otherwise
than a sound library should, through layout-host and the stand-in: what
plays here, and what the host's load check says the real target does.

The fixtures are made from the notes fixture with sox and oggenc."""
import os
import subprocess
import unittest

from e2e_support import AudioCase, Fixtures, make_work_dir, require_plugin, run_host


def made(name, command):
    """The fixture `name`, made by `command` (a list with {out} for its path)."""
    path = os.path.join(Fixtures.dir(), name)
    if not os.path.exists(path):
        subprocess.run([part.replace("{out}", path) for part in command], check=True,
                       capture_output=True)
    return path


class ObservedFileKindTests(AudioCase):
    @classmethod
    def setUpClass(cls):
        require_plugin(cls)
        cls.notes = Fixtures.notes(seconds=3)

    def play(self, name, path, status=0, extra_env=None):
        run = run_host(make_work_dir(name), ["load " + path, "wait 1000", "time"],
                       extra_env=extra_env)
        self.assertRun(run, status)
        return run

    def test_a_gsm_wav_opens_and_plays(self):
        path = made("notes-gsm.wav", ["sox", self.notes, "-r", "8000", "-e", "gsm-full-rate",
                                      "{out}"])
        run = self.play("gsm", path)
        self.assertEqual(run.error_lines, [])
        self.assertEqual(run.times, [333])
        self.assertFileSecond(run, 150, 850, 0)

    def test_an_aiff_c_is_refused_unless_every_format_opens(self):
        path = made("notes.aifc", ["sox", self.notes, "-t", "aifc", "{out}"])
        run = self.play("aifc", path, status=1)
        self.assertEqual(run.error_lines, [
            "layout-host: line 1: load: %s: the real sound library cannot open AIFF-C; "
            "set FSOUND_FORMATS=all to play it here" % path])
        self.assertEqual(run.times, [0])
        self.assertSilent(run, 0, 1000)
        run = self.play("aifc-all", path, extra_env={"FSOUND_FORMATS": "all"})
        self.assertEqual(run.error_lines, [])
        self.assertFileSecond(run, 150, 850, 0)

    def test_a_six_channel_wav_plays_right_with_a_note_of_the_real_target(self):
        path = made("notes-6ch.wav", ["sox", self.notes, "-c", "6", "{out}"])
        run = self.play("six-channels", path)
        self.assertEqual(run.error_lines, [
            "layout-host: line 1: load: %s: plays right here, but the real sound library plays "
            "the frames of this 6-channel WAV as if they had 2 channels: at 1/3 of the speed, "
            "9000 ms long" % path])
        self.assertEqual(run.times, [333])
        self.assertFileSecond(run, 150, 850, 0)

    def test_a_chain_of_another_rate_plays_right_with_a_note_of_the_real_target(self):
        stereo_wav = made("notes-2ch.wav", ["sox", self.notes, "-c", "2", "{out}"])
        stereo = made("link-44100-2ch.ogg", ["oggenc", "-Q", "-s", "1", "-o", "{out}", stereo_wav])
        mono = made("link-22050-1ch.ogg", ["oggenc", "-Q", "-s", "2", "--resample", "22050", "-o",
                                           "{out}", self.notes])
        path = os.path.join(Fixtures.dir(), "chain-of-two-rates.ogg")
        with open(path, "wb") as out:
            for link in (stereo, mono):
                with open(link, "rb") as f:
                    out.write(f.read())
        run = run_host(make_work_dir("chain"), ["load " + path, "wait 4000", "time"])
        self.assertRun(run)
        self.assertEqual(run.error_lines, [
            "layout-host: line 1: load: %s: plays right here, but the real sound library plays "
            "the later links of this chained Ogg as if they had the first link's 44100 Hz and 2 "
            "channels: link 2 (22050 Hz, 1 channel) 4 times as fast" % path])
        self.assertEqual(run.times, [666])
        self.assertFileSecond(run, 3150, 3850, 0)


if __name__ == "__main__":
    unittest.main()
