"""Playback through the real plugin and the stand-in sound library: every
order of the console, checked by the Time reports the peer prints and by
measuring the audio written to the WAV output (manual clock, so the output
has exactly the milliseconds the script waited).

The fixture plays one distinct note per second (scripts/make-samples.py),
so the pitch of a window of output tells which second of the file played."""
import os
import resource
import signal
import unittest

from e2e_support import AudioCase, Fixtures, make_work_dir, note_frequency, require_plugin, run_host


class PlaybackTests(AudioCase):
    @classmethod
    def setUpClass(cls):
        require_plugin(cls)
        cls.notes = Fixtures.notes(seconds=10)

    def play(self, script, **kwargs):
        run = run_host(make_work_dir(self.id().split(".")[-1]), script, **kwargs)
        self.assertRun(run)
        return run

    def test_load_plays_from_the_start(self):
        run = self.play(["load " + self.notes, "wait 1000", "time", "wait 2000", "time"])
        self.assertEqual(run.times, [100, 300])
        self.assertGreater(run.audio.rms(0, 20), 0.05, "the first note starts at once")
        for second in range(3):
            self.assertFileSecond(run, second * 1000 + 150, second * 1000 + 850, second)

    def test_every_order_under_the_sanitized_host_leaks_nothing(self):
        # The plugin and the sound library are loaded, driven through every
        # order, several loads and instances, and unloaded at the end: the
        # sanitized host checks every byte they allocate is freed.
        bad = Fixtures.file("not-audio.wav", b"this is not audio\n" * 50)
        run = run_host(make_work_dir("sanitized"), [
            "load " + self.notes, "wait 500", "pause", "wait 100", "pause", "seek 0.5",
            "freq 22050", "volume 64", "wait 300", "restart", "freq -44100", "wait 100",
            "freq 44100", "stop", "time", "load " + bad, "add", "load " + self.notes, "wait 200",
            "remove", "add", "load " + self.notes, "wait 1000", "time", "quit"], sanitized=True)
        self.assertRun(run, 1)  # the load of a file that is not audio fails its line
        self.assertNotIn("LeakSanitizer", run.stderr)
        self.assertNotIn("AddressSanitizer", run.stderr)
        self.assertEqual(run.times[-1], 100)

    def test_files_of_unknown_length_pass_the_load_check(self):
        # An Ogg Vorbis file cut after its headers and a FLAC written to a
        # pipe tell no length in their headers: the host takes the length
        # the library opens them with, and nothing overflows on the way.
        import shutil
        import subprocess
        if shutil.which("sox") is None:
            self.skipTest("sox is not installed")
        ogg = self.notes[:-len(".wav")] + ".ogg"
        if not os.path.exists(ogg):
            subprocess.run(["sox", self.notes, ogg], check=True, capture_output=True)
        with open(ogg, "rb") as f:
            cut = Fixtures.file("cut-after-headers.ogg", f.read()[:20000])
        piped = subprocess.run("sox '%s' -t flac - | cat" % self.notes, shell=True, check=True,
                               capture_output=True).stdout
        flac = Fixtures.file("piped.flac", piped)
        for path in (cut, flac):
            with self.subTest(file=os.path.basename(path)):
                run = run_host(make_work_dir("unknown-length"), ["load " + path, "wait 300", "time"],
                               extra_env={"FSOUND_FORMATS": "all"}, sanitized=True)
                self.assertNotIn("runtime error", run.stderr)
                self.assertNotIn("Sanitizer", run.stderr)
                self.assertIn(run.status, (0, 1), run.describe())

    def test_time_before_any_load_is_zero(self):
        run = self.play(["time", "wait 500", "time"])
        self.assertEqual(run.times, [0, 0])
        self.assertSilent(run, 0, 500)

    def test_seek_lands_on_that_fraction_of_the_file(self):
        # (fraction, note heard next, Time after 500 ms more): out-of-range
        # fractions go to the library as they are, which refuses a time
        # below 0, and playback goes on.
        cases = [
            ("0.5", 5, 550),
            ("0", 0, 50),
            ("0.25", 2, 300),
            ("0.95", 9, 1000),
            ("-0.5", 1, 150),
        ]
        for fraction, note, time in cases:
            with self.subTest(fraction=fraction):
                run = self.play(["load " + self.notes, "wait 1000", "seek " + fraction,
                                 "wait 500", "time"])
                self.assertEqual(run.times, [time])
                if fraction == "0.95":
                    self.assertFileSecond(run, 1100, 1400, note)
                else:
                    self.assertFileSecond(run, 1100, 1450, note)

    def test_seek_half_then_a_second_plays_the_sixth_note(self):
        run = self.play(["load " + self.notes, "wait 1000", "seek 0.5", "wait 1000", "time"])
        self.assertEqual(run.times, [600])
        self.assertFileSecond(run, 0, 1000 - 150, 0)
        self.assertFileSecond(run, 1150, 1850, 5)

    def test_the_note_after_a_tiny_negative_seek_says_where_it_goes(self):
        # -0.00001 of 10 s is -0.1 ms, truncated to 0: the start. -0.0001 is
        # -1 ms, which the library refuses.
        run = self.play(["load " + self.notes, "wait 3000", "seek -0.00001", "time",
                         "wait 1000", "seek -0.0001", "time"])
        self.assertEqual(run.times, [0, 100])
        how = "(the fraction of its length in whole milliseconds, truncated toward zero)"
        self.assertEqual(run.error_lines, [
            "layout-host: line 3: seek: -0.00001 is sent as typed; the plugin seeks to 0 ms of "
            "the 10000 ms stream %s, a time the sound library takes" % how,
            "layout-host: line 6: seek: -0.0001 is sent as typed; the plugin seeks to -1 ms of "
            "the 10000 ms stream %s, and the sound library refuses a seek below 0: the "
            "position stays where it was" % how])

    def test_seek_past_the_end_stops_at_the_end(self):
        # The library refuses a time at the end or beyond: playback goes on.
        for fraction in ("1", "1.5"):
            with self.subTest(fraction=fraction):
                run = self.play(["load " + self.notes, "wait 1000", "seek " + fraction, "wait 500",
                                 "time"])
                self.assertEqual(run.times, [150])
                self.assertFileSecond(run, 1050, 1450, 1)

    def test_pause_is_silent_and_holds_the_time(self):
        run = self.play(["load " + self.notes, "wait 1000", "pause", "time", "wait 1000", "time",
                         "wait 500", "time", "pause", "wait 1000", "time"])
        self.assertEqual(run.times, [100, 100, 100, 200])
        self.assertFileSecond(run, 150, 850, 0)
        self.assertSilent(run, 1020, 2480)
        self.assertFileSecond(run, 2650, 3350, 1)

    def test_volume_scales_the_amplitude(self):
        # (volume, expected level relative to full volume): the scale is
        # linear (255 is full), and values outside 0..255 are clamped.
        steps = [("128", 128 / 255.0), ("64", 64 / 255.0), ("0", 0.0), ("255", 1.0),
                 ("300", 1.0), ("-5", 0.0)]
        script = ["load " + self.notes, "wait 1000"]
        for volume, _ in steps:
            script += ["volume " + volume, "wait 1000"]
        run = self.play(script)
        reference = run.audio.rms(150, 850)
        self.assertGreater(reference, 0.1)
        for i, (volume, ratio) in enumerate(steps):
            with self.subTest(volume=volume):
                start = (i + 1) * 1000
                level = run.audio.rms(start + 150, start + 850)
                self.assertAlmostEqual(level / reference, ratio, delta=0.02,
                                       msg="volume %s: level %.4f of %.4f" % (volume, level, reference))

    def test_volume_order_sent_as_a_raw_record(self):
        run = self.play(["load " + self.notes, "wait 1000", 'send 8 "" 128', "wait 1000"])
        ratio = run.audio.rms(1150, 1850) / run.audio.rms(150, 850)
        self.assertAlmostEqual(ratio, 128 / 255.0, delta=0.02)

    def test_restart_returns_to_the_start(self):
        run = self.play(["load " + self.notes, "wait 3000", "restart", "wait 1000", "time"])
        self.assertEqual(run.times, [100])
        self.assertFileSecond(run, 2150, 2850, 2)
        self.assertFileSecond(run, 3150, 3850, 0)

    def test_restart_after_stop_plays_from_the_start(self):
        run = self.play(["load " + self.notes, "wait 2000", "stop", "wait 500", "restart",
                         "wait 1500", "time"])
        self.assertEqual(run.times, [150])
        self.assertSilent(run, 2020, 2480)
        self.assertFileSecond(run, 2650, 3350, 0)
        self.assertFileSecond(run, 3650, 3850, 1)

    def test_stop_is_silent_and_resets_the_time(self):
        # The reported time stays where the stop happened.
        run = self.play(["load " + self.notes, "wait 1000", "stop", "time", "wait 1000", "time"])
        self.assertEqual(run.times, [100, 100])
        self.assertFileSecond(run, 150, 850, 0)
        self.assertSilent(run, 1020, 2000)

    def test_playing_past_the_end_stops_with_the_time_at_the_end(self):
        run = self.play(["load " + self.notes, "wait 10500", "time"])
        self.assertEqual(run.times, [1000])
        self.assertFileSecond(run, 9150, 9850, 9)
        self.assertSilent(run, 10050, 10500)

    def test_a_second_load_replaces_the_first(self):
        other = Fixtures.notes(seconds=3, channels=2)
        run = self.play(["load " + self.notes, "wait 2000", "load " + other, "wait 1000", "time",
                         "list"])
        self.assertEqual(run.times, [333])
        self.assertIn("1: QV_SndHub: " + other, run.lines)
        self.assertFileSecond(run, 2150, 2850, 0)

    def test_other_file_formats_play_the_same(self):
        # The fixture converted by sox; (format, exact timeline). MP3 frames
        # pad the length, so its reports may lag by a thousandth or two.
        import shutil
        import subprocess
        if shutil.which("sox") is None:
            self.skipTest("sox is not installed")
        # FLAC plays only with FSOUND_FORMATS=all: the real library cannot
        # open it.
        for extension, exact in [("flac", True), ("ogg", True), ("aiff", True), ("mp3", False)]:
            with self.subTest(format=extension):
                path = self.notes[:-len(".wav")] + "." + extension
                if not os.path.exists(path):
                    subprocess.run(["sox", self.notes, path], check=True, capture_output=True)
                env = {"FSOUND_FORMATS": "all"} if extension == "flac" else None
                run = self.play(["load " + path, "wait 2000", "time", "seek 0.5", "wait 1000",
                                 "time"], extra_env=env)
                if exact:
                    self.assertEqual(run.times, [200, 600])
                else:
                    self.assertEqual(len(run.times), 2)
                    for found, wanted in zip(run.times, [200, 600]):
                        self.assertLessEqual(abs(found - wanted), 3, run.times)
                # MP3 adds a short decoder delay, so the windows keep well
                # inside each second.
                self.assertFileSecond(run, 250, 750, 0)
                self.assertFileSecond(run, 1250, 1750, 1)
                self.assertFileSecond(run, 2250, 2750, 5)

    def test_time_report_needs_the_exact_command(self):
        # (command text after exec, reports expected); exec passes the rest
        # of the line as typed, trailing blank included.
        cases = [("ItemColor 1", 1), ("ItemColor 1 ", 0), ("itemcolor 1", 0), ("ItemColor 12", 0),
                 ("ItemColor", 0), ("ItemColor  1", 0), ("ItemColor 2", 0), ("ItemColor 1", 1)]
        script = ["load " + self.notes, "wait 1000"]
        for command, _ in cases:
            script += ["exec " + command, "list"]  # the list line closes each answer
        run = self.play(script)
        answers, reports = [], []
        for line in run.lines:
            if line.startswith("Time "):
                reports.append(line)
            else:
                answers.append(reports)
                reports = []
        self.assertEqual([len(a) for a in answers], [n for _, n in cases])
        self.assertEqual(run.times, [100, 100])

    def test_a_report_sent_by_a_peer_changes_nothing(self):
        run = self.play(["load " + self.notes, "wait 1000", "send 255 Time 7", "wait 1000", "time"])
        self.assertEqual(run.times, [7, 200])
        self.assertFileSecond(run, 1150, 1850, 1)

    def test_orders_without_a_stream_do_nothing(self):
        run = self.play(["freq 22050", "seek 0.5", "pause", "stop", "restart", "volume 10",
                         "wait 500", "time", "load " + self.notes, "wait 1000", "time"])
        self.assertEqual(run.times, [0, 100])
        self.assertSilent(run, 0, 500)
        ratio = run.audio.rms(650, 1350)
        self.assertGreater(ratio, 0.1, "full volume: the earlier volume order found no stream")
        self.assertFileSecond(run, 650, 1350, 0)

    def test_a_wav_output_that_cannot_be_written_keeps_time_exact(self):
        # /dev/full fails every write, as a full disk does: the failure is
        # said once, and the waits pass exactly as asked.
        script = ["load " + self.notes] + ["wait 1000", "time"] * 5
        run = self.play(script, output="wav:/dev/full")
        self.assertEqual(run.times, [100, 200, 300, 400, 500])
        self.assertEqual(run.error_lines, [
            "fsound: writing the WAV output /dev/full failed after 0.0 s (No space left on "
            "device): the rest of the mix is discarded"])

    def test_a_wav_output_that_fills_up_keeps_what_was_written(self):
        # A file size limit stands for a disk that fills up after about
        # 1.5 s of output; past it, writes fail (SIGXFSZ ignored: EFBIG).
        limit = 44 + 6 * 44100

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        script = ["load " + self.notes] + ["wait 1000", "time"] * 5
        run = self.play(script, preexec_fn=limit_file_size)
        self.assertEqual(run.times, [100, 200, 300, 400, 500])
        self.assertEqual(len(run.error_lines), 1, run.describe())
        self.assertRegex(run.error_lines[0], r"^fsound: writing the WAV output %s failed after "
                         r"1\.\d s \(File too large\): the rest of the mix is discarded$"
                         % run.wav_path)
        # What was written before is a whole WAV file of whole frames.
        self.assertGreater(run.audio.duration_ms, 1000)
        self.assertLessEqual(os.path.getsize(run.wav_path), limit)
        self.assertEqual((os.path.getsize(run.wav_path) - 44) % 4, 0)
        self.assertFileSecond(run, 150, 850, 0)


class PlaybackSpeedTests(AudioCase):
    """The frequency order sets the playback rate: the file's own rate plays
    as recorded, half of it an octave lower at half speed."""

    @classmethod
    def setUpClass(cls):
        require_plugin(cls)

    def test_frequency_sets_pitch_and_speed(self):
        # (file's rate, freq order or None, speed factor)
        cases = [(44100, None, 1.0), (44100, "22050", 0.5), (22050, None, 1.0),
                 (22050, "11025", 0.5), (44100, "88200", 2.0), (22050, "44100", 2.0)]
        for rate, freq, speed in cases:
            with self.subTest(rate=rate, freq=freq):
                notes = Fixtures.notes(seconds=10, rate=rate)
                script = ["load " + notes] + (["freq " + freq] if freq else []) + ["wait 4000", "time"]
                run = run_host(make_work_dir("speed"), script)
                self.assertRun(run)
                self.assertEqual(run.times, [int(400 * speed)])
                # Each second of the file that has fully played, at its
                # place in the output.
                for second in range(int(4 * speed)):
                    start = (second * 1000 + 150) / speed
                    end = (second * 1000 + 850) / speed
                    self.assertFileSecond(run, start, end, second, speed)

    def test_frequency_change_mid_file(self):
        notes = Fixtures.notes(seconds=10)
        run = run_host(make_work_dir("speed"), ["load " + notes, "wait 1000", "freq 22050",
                                                "wait 2000", "freq 44100", "wait 1000", "time"])
        self.assertRun(run)
        self.assertEqual(run.times, [300])
        self.assertFileSecond(run, 150, 850, 0)
        self.assertFileSecond(run, 1300, 2700, 1, 0.5)
        self.assertFileSecond(run, 3150, 3850, 2)


class BadFileTests(AudioCase):
    """Loads that cannot play: nothing plays, nothing crashes, the path still
    shows as the instance's description, and the host goes on."""

    @classmethod
    def setUpClass(cls):
        require_plugin(cls)
        cls.notes = Fixtures.notes(seconds=10)

    def test_missing_file(self):
        missing = Fixtures.dir() + "/no-such-dir/missing.wav"
        run = run_host(make_work_dir("missing"), ["load " + missing, "list", "wait 1000", "time"])
        # The host says why, the line counts as failed, and the order still
        # reached the plugin: the description shows the path.
        self.assertRun(run, 1)
        self.assertEqual(run.error_lines, ["layout-host: line 1: load: %s: no such file" % missing])
        self.assertEqual(run.lines, ["1: QV_SndHub: " + missing, "Time 0"])
        self.assertSilent(run, 0, 1000)

    def test_formats_the_real_library_refuses_are_named(self):
        import shutil
        import subprocess
        if shutil.which("sox") is None:
            self.skipTest("sox is not installed")
        # (file ending, sox options, the format the host names)
        for extension, options, name in [("flac", [], "FLAC"), ("wav", ["-b", "24"], "24-bit WAV"),
                                         ("au", [], "AU")]:
            with self.subTest(format=name):
                path = os.path.join(Fixtures.dir(), "refused-%s.%s" % (options and "24" or "x",
                                                                       extension))
                subprocess.run(["sox", self.notes] + options + [path], check=True,
                               capture_output=True)
                run = run_host(make_work_dir("refused"), ["load " + path, "wait 500", "time"])
                self.assertRun(run, 1)
                self.assertEqual(run.error_lines, [
                    "layout-host: line 1: load: %s: the real sound library cannot open %s; "
                    "set FSOUND_FORMATS=all to play it here" % (path, name)])
                self.assertEqual(run.times, [0])
                self.assertSilent(run, 0, 500)

    def test_a_cut_mp3_gives_no_lines_but_the_hosts(self):
        # The decoding libraries' own complaints about a cut file are kept
        # off standard error; the file plays what it holds.
        import shutil
        import subprocess
        if shutil.which("lame") is None:
            self.skipTest("lame is not installed")
        mp3 = self.notes[:-len(".wav")] + ".lame.mp3"
        if not os.path.exists(mp3):
            subprocess.run(["lame", "--quiet", self.notes, mp3], check=True)
        with open(mp3, "rb") as f:
            cut = Fixtures.file("cut.mp3", f.read()[:30000])
        run = run_host(make_work_dir("cut-mp3"), ["load " + cut, "wait 500", "time"])
        self.assertRun(run)
        self.assertEqual(run.stderr, "")
        self.assertGreater(run.times[0], 0)

    def test_bad_files_play_nothing_and_crash_nothing(self):
        with open(self.notes, "rb") as f:
            wav = f.read()
        # (path, what the host says about it; None: a header with no frames
        # is audio the library opens, so the host has nothing to say)
        not_audio = "is not audio the sound library can open"
        cases = {
            "empty": (Fixtures.file("empty.wav", b""), "is empty, not audio"),
            "garbage": (Fixtures.file("garbage.wav",
                                      bytes((i * 73 + 41) % 256 for i in range(8192))), not_audio),
            "header-only": (Fixtures.file("header-only.wav", wav[:44]), None),
            "truncated-header": (Fixtures.file("truncated.wav", wav[:30]), not_audio),
            "text": (Fixtures.file("text.wav", b"this is not audio\n" * 100), not_audio),
            "riff-without-format": (Fixtures.file("riff.wav", b"RIFF\x24\x00\x00\x00WAVEdata"
                                                  + b"\x00" * 64), not_audio),
            "directory": (Fixtures.directory("a-directory.wav"), "is a directory, not a file"),
            "missing": (Fixtures.dir() + "/missing.wav", "no such file"),
        }
        for name, (path, problem) in cases.items():
            with self.subTest(file=name):
                # A good file plays first; the bad load ends it. A good load
                # afterwards plays again.
                run = run_host(make_work_dir("bad"), [
                    "load " + self.notes, "wait 1000", "load " + path, "list", "wait 1000", "time",
                    "load " + self.notes, "wait 1000", "time"])
                self.assertRun(run, 0 if problem is None else 1)
                if problem is not None:
                    self.assertEqual(len(run.error_lines), 1, run.describe())
                    self.assertTrue(run.error_lines[0].startswith(
                        "layout-host: line 3: load: %s: %s" % (path, problem)), run.describe())
                self.assertEqual(run.lines, ["1: QV_SndHub: " + path, "Time 0", "Time 100"])
                self.assertFileSecond(run, 150, 850, 0)
                self.assertSilent(run, 1020, 2000)
                self.assertFileSecond(run, 2150, 2850, 0)


if __name__ == "__main__":
    unittest.main()
