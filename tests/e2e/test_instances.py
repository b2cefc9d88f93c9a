"""Several instances of the plugin's master handler on one shared player:
each order reaches every instance, each `time` brings one report per
instance, and destroying any instance ends the stream and closes the sound
library for all of them until an instance is made again."""
import unittest

from e2e_support import (AudioCase, Fixtures, SOUND_LIBRARY, make_work_dir, require_plugin,
                         run_host)


class InstanceTests(AudioCase):
    @classmethod
    def setUpClass(cls):
        require_plugin(cls)
        cls.notes = Fixtures.notes(seconds=10)

    def play(self, script, status=0, **kwargs):
        run = run_host(make_work_dir("instances"), script, **kwargs)
        self.assertRun(run, status)
        return run

    def test_new_instances_describe_themselves_as_init(self):
        run = self.play(["list"], instances=3)
        self.assertEqual(run.lines, ["1: QV_SndHub: INIT", "2: QV_SndHub: INIT", "3: QV_SndHub: INIT"])

    def test_no_instances_no_reports(self):
        run = self.play(["list", "load " + self.notes, "wait 500", "time", "add", "time", "list"],
                        instances=0)
        self.assertEqual(run.lines, ["Time 0", "1: QV_SndHub: INIT"])

    def test_a_load_reaches_every_instance(self):
        run = self.play(["load " + self.notes, "list"], instances=3)
        self.assertEqual(run.lines, ["%d: QV_SndHub: %s" % (k, self.notes) for k in (1, 2, 3)])

    def test_two_instances_give_two_reports_per_time(self):
        run = self.play(["load " + self.notes, "wait 1000", "time"], instances=2)
        self.assertEqual(run.times, [100, 100])

    def test_two_instances_play_one_stream(self):
        single = self.play(["load " + self.notes, "wait 1000"], instances=1)
        double = self.play(["load " + self.notes, "wait 1000"], instances=2)
        self.assertFileSecond(double, 150, 850, 0)
        ratio = double.audio.rms(150, 850) / single.audio.rms(150, 850)
        self.assertAlmostEqual(ratio, 1.0, delta=0.02, msg="two loads leave one stream playing")

    def test_pause_toggles_once_per_instance(self):
        # (instances, whether one pause order leaves the stream paused)
        for instances, paused in [(1, True), (2, False), (3, True)]:
            with self.subTest(instances=instances):
                run = self.play(["load " + self.notes, "wait 1000", "pause", "wait 1000", "time"],
                                instances=instances)
                self.assertEqual(run.times, [100 if paused else 200] * instances)
                if paused:
                    self.assertSilent(run, 1020, 2000)
                else:
                    self.assertFileSecond(run, 1150, 1850, 1)

    def test_adding_an_instance_while_playing_stops_the_sound(self):
        # Each new instance starts the library again, which silences what
        # plays; the time stays where it was, and a restart plays again.
        run = self.play(["load " + self.notes, "wait 1000", "add", "wait 1000", "time", "pause",
                         "wait 500", "time", "restart", "wait 1000", "time"])
        self.assertEqual(run.times, [100] * 2 + [100] * 2 + [100] * 2)
        self.assertFileSecond(run, 150, 850, 0)
        self.assertSilent(run, 1020, 2500)
        self.assertFileSecond(run, 2650, 3350, 0)
        self.assertEqual(run.error_lines, [
            "layout-host: line 3: add: the sound library started again for every instance: the "
            "sound stopped; restart plays it from the start"])

    def test_add_says_when_it_stops_the_sound(self):
        stopped = ("layout-host: line %d: add: the sound library started again for every "
                   "instance: the sound stopped; restart plays it from the start")
        short = Fixtures.notes(seconds=1)
        # (lines before an add, the notes)
        cases = [
            ("nothing loaded", [], []),
            ("playing", ["load " + self.notes, "wait 500"], [stopped % 3]),
            ("paused", ["load " + self.notes, "wait 500", "pause"], [stopped % 4]),
            ("stopped", ["load " + self.notes, "wait 500", "stop"], []),
            ("at its end", ["load " + short, "wait 1500"], []),
            ("stopped by an add before", ["load " + self.notes, "wait 500", "add"],
             [stopped % 3]),
        ]
        for name, lines, notes in cases:
            with self.subTest(name):
                run = self.play(lines + ["add", "list"])
                self.assertEqual(run.error_lines, notes, run.describe())

    def test_remove_says_that_it_closes_the_library_for_the_instances_left(self):
        closed = ("layout-host: line %d: remove: the sound library is now closed for every "
                  "instance, until the next add")
        # (instances, lines, the notes)
        cases = [
            ("the last instance", 1, ["remove"], []),
            ("one of two", 2, ["remove"], [closed % 1]),
            ("the first of three, then another", 3, ["remove 1", "remove"],
             [closed % 1, closed % 2]),
        ]
        for name, instances, lines, notes in cases:
            with self.subTest(name):
                run = self.play(lines, instances=instances)
                self.assertEqual(run.error_lines, notes, run.describe())

    def test_removing_one_of_two_closes_the_library_for_all(self):
        run = self.play([
            "load " + self.notes, "wait 1000",
            "remove", "list", "wait 1000", "time",     # stream gone with the instance
            "load " + self.notes, "wait 1000", "time",  # the library stays closed
            "add", "list", "load " + self.notes, "wait 1000", "time", "list",
        ], instances=2)
        closed = " (does not play: the sound library is closed until the next add)"
        gone = " (does not play: its stream closed when an instance was removed; load it again)"
        self.assertEqual(run.lines, [
            "1: QV_SndHub: " + self.notes + closed, "Time 0",
            "Time 0",
            "1: QV_SndHub: " + self.notes + gone, "2: QV_SndHub: INIT",
            "Time 100", "Time 100", "1: QV_SndHub: " + self.notes, "2: QV_SndHub: " + self.notes])
        self.assertEqual(run.error_lines, [
            "layout-host: line 3: remove: the sound library is now closed for every instance, "
            "until the next add",
            "layout-host: line 10: add: the sound library started again for every instance; a "
            "load plays again"])
        self.assertFileSecond(run, 150, 850, 0)
        self.assertSilent(run, 1020, 3000)
        self.assertFileSecond(run, 3150, 3850, 0)

    def test_in_real_time_the_wav_output_holds_the_closed_time_as_silence(self):
        # In real time the library is closed between the remove and the add
        # for a second of wall time; the WAV file's timeline goes on, so the
        # file is as long as the session ran and the closed time is silent.
        import time
        started = time.monotonic()
        run = self.play(["load " + self.notes, "wait 500", "remove", "wait 1000", "add",
                         "load " + self.notes, "wait 500", "quit"], clock=None)
        wall_ms = (time.monotonic() - started) * 1000.0
        # Generous: the host's start and end lie outside the library's time.
        self.assertGreater(run.audio.duration_ms, 1800, run.describe())
        self.assertLess(run.audio.duration_ms, wall_ms + 100, run.describe())
        # The first load sounds from its onset (under 300 ms), the second from
        # its own after about 1.5 s; between the two, the closed library.
        self.assertGreater(run.audio.rms(300, 450), 0.05, run.describe())
        self.assertSilent(run, 800, 1400)
        self.assertGreater(run.audio.rms(run.audio.duration_ms - 150, run.audio.duration_ms), 0.05,
                           run.describe())

    def test_removing_a_chosen_instance(self):
        run = self.play(["load " + self.notes, "remove 1", "list", "add", "list", "remove 2",
                         "list"], instances=3)
        closed = self.notes + " (does not play: the sound library is closed until the next add)"
        gone = self.notes + (" (does not play: its stream closed when an instance was removed; "
                             "load it again)")
        self.assertEqual(run.lines, [
            "1: QV_SndHub: " + closed, "2: QV_SndHub: " + closed,
            "1: QV_SndHub: " + gone, "2: QV_SndHub: " + gone, "3: QV_SndHub: INIT",
            "1: QV_SndHub: " + closed, "2: QV_SndHub: INIT"])

    def test_removed_instances_hear_no_more_orders(self):
        # Were a removed instance still attached, the ring would call into
        # freed memory; the host checks after each destroy and would say so.
        run = self.play(["remove", "remove", "load " + self.notes, "freq 22050", "seek 0.5",
                         "pause", "stop", "restart", "volume 5", "time", "add", "list"],
                        instances=2)
        self.assertEqual(run.lines, ["1: QV_SndHub: INIT"])
        # Each order and the report command says that no instance hears it,
        # and nothing else is said: no instance was left attached.
        orders = ["load", "freq", "seek", "pause", "stop", "restart", "volume"]
        self.assertEqual(run.error_lines, [
            "layout-host: line 1: remove: the sound library is now closed for every instance, "
            "until the next add"] + [
            "layout-host: line %d: %s: no instance exists, so the order reaches nobody; add "
            "makes one of QV_SndHub" % (i + 3, order) for i, order in enumerate(orders)] + [
            "layout-host: line 10: time: no instance exists, so no report comes; add makes one "
            "of QV_SndHub"])

    def test_quit_destroys_every_instance_and_ends_the_script(self):
        run = self.play(["load " + self.notes, "wait 500", "quit", "list", "bogus"], instances=2)
        self.assertEqual(run.lines, [])
        self.assertEqual(run.stderr, "")

    def test_failed_start_of_the_sound_library(self):
        # With output to a device that is not there, the library cannot start:
        # the plugin prints its two lines, hands back "fserr" and still makes
        # the instance, which then plays nothing.
        import ctypes
        if ctypes.CDLL(SOUND_LIBRARY).FSOUND_Standin_DeviceAvailable() == 1:
            self.skipTest("this machine has a sound device")
        run = self.play(["list", "load " + self.notes, "wait 500", "time"], status=1,
                        output="device")
        self.assertEqual(run.lines, ["Error!", "Error initializing output device.", "1: QV_SndHub: INIT",
                                     "Time 0"])
        # (The sound system may add its own complaints on standard error.)
        host_errors = [line for line in run.error_lines if line.startswith("layout-host:")]
        self.assertEqual(len(host_errors), 1, run.describe())
        self.assertIn("fserr", host_errors[0])


if __name__ == "__main__":
    unittest.main()
