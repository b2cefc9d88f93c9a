"""The example peer plugin (examples/peer) beside the plugin in layout-host:
its command turns into orders on the ring, the plugin plays what they ask
for, and the peer prints the reports it hears, also those it asks for itself
through the host's evaluate function. Manual clock, WAV output."""
import os
import unittest

from e2e_support import AudioCase, Fixtures, PLUGIN, make_work_dir, require_plugin, run_host

EXAMPLE_PEER = os.environ.get("EXAMPLE_PEER", "")


class ExamplePeerTests(AudioCase):
    @classmethod
    def setUpClass(cls):
        require_plugin(cls)
        if not (EXAMPLE_PEER and os.path.exists(EXAMPLE_PEER)):
            raise unittest.SkipTest("the example peer is not built")
        cls.notes = Fixtures.notes(seconds=10)

    def run_peer(self, script, modules=None, status=0, instances=None, args=()):
        modules = modules or [PLUGIN, EXAMPLE_PEER]
        extra = []
        for path in modules[1:]:
            extra += ["--plugin", path]
        run = run_host(make_work_dir("peer"), script, plugin=modules[0], instances=instances,
                       args=extra + list(args))
        self.assertRun(run, status)
        return run

    def tour(self):
        return [
            "exec PeerDemo load " + self.notes, "wait 1000",   # 0-1000: second 0
            "exec PeerDemo seek 0.5", "wait 1000",             # 1000-2000: second 5
            "exec PeerDemo freq 22050", "wait 1000",           # 2000-3000: second 6, half speed
            "exec PeerDemo volume 64", "wait 1000",            # 3000-4000: the same, quieter
            "exec PeerDemo pause", "wait 500", "time",         # 4000-4500: silence at 7000 ms
            "exec PeerDemo pause", "exec PeerDemo stop", "wait 500",  # 4500-5000: silence
            "exec PeerDemo restart", "wait 1000", "time",      # 5000-6000: second 0 again
            "list",
        ]

    def test_the_peer_drives_playback_in_either_load_order(self):
        for name, modules in [("plugin first", [PLUGIN, EXAMPLE_PEER]),
                              ("peer first", [EXAMPLE_PEER, PLUGIN])]:
            with self.subTest(order=name):
                run = self.run_peer(self.tour(), modules)
                self.assertFileSecond(run, 150, 850, 0)
                self.assertFileSecond(run, 1150, 1850, 5)
                self.assertFileSecond(run, 2150, 2850, 6, speed=0.5)
                self.assertFileSecond(run, 3150, 3850, 6, speed=0.5)
                ratio = run.audio.rms(3150, 3850) / run.audio.rms(2150, 2850)
                self.assertAlmostEqual(ratio, 64 / 255.0, delta=0.02, msg=run.describe())
                self.assertSilent(run, 4020, 5000)
                self.assertFileSecond(run, 5150, 5850, 0)
                # The host's own peer and the example peer hear each report.
                self.assertEqual(run.times, [700, 100])
                heard = [line for line in run.lines if line.startswith("PeerDemo heard")]
                self.assertEqual(heard, ["PeerDemo heard Time 700", "PeerDemo heard Time 100"])
                self.assertIn("PeerDemo sends load " + self.notes, run.lines)

    def test_the_peer_hears_no_report_for_the_progress_line(self):
        # The progress line is drawn before and after every wait; the peer
        # hears the reports of `time` and of its own `where`, and no other.
        script = ["exec PeerDemo load " + self.notes, "wait 1000", "wait 1000", "time",
                  "exec PeerDemo where", "wait 1000", "wait 500", "time"]
        for args in ([], ["--progress"]):
            with self.subTest(args=args):
                run = self.run_peer(script, args=args)
                heard = [line for line in run.lines if "heard" in line]
                self.assertEqual(heard, ["PeerDemo heard Time 200"] * 2 +
                                 ["PeerDemo heard Time 350"], run.describe())
                self.assertEqual(run.times, [200, 200, 350])
                drawn = [line for line in run.lines if line.startswith("  ")]
                self.assertEqual(len(drawn), 4 if args else 0, run.describe())

    def test_the_peer_describes_itself_and_refuses_what_it_cannot_send(self):
        run = self.run_peer([
            "list", "exec PeerDemo rewind", "exec PeerDemo pause now", "exec PeerDemo where now",
            "exec PeerDemo load", "exec PeerDemo load /" + "p" * 79, "exec PeerDemo volume 9",
            "time", "list"])
        self.assertEqual(run.lines, [
            "1: QV_SndHub: INIT", "2: PeerDemo: 0 orders sent, no report heard",
            "PeerDemo does not know the order: rewind",
            "PeerDemo takes nothing after: pause",
            "PeerDemo takes nothing after: where",
            "PeerDemo needs something after: load",
            "PeerDemo cannot send a text of more than 79 characters: /" + "p" * 79,
            "PeerDemo sends volume 9",
            "Time 0", "PeerDemo heard Time 0",
            "1: QV_SndHub: INIT", "2: PeerDemo: 1 orders sent, last report Time 0"])

    def test_the_peer_asks_for_the_position_itself(self):
        # Two instances of each module. `where` has the host evaluate
        # "ItemColor 1" from inside the peer's own event call: each instance
        # of the plugin reports before the call returns, and every listener
        # (the host's own peer, then each PeerDemo) hears each report, whether
        # the plugin's instances come before the asking peer or after it.
        def asked(per_mille):
            report = ["Time %d" % per_mille] + ["PeerDemo heard Time %d" % per_mille] * 2
            return ["PeerDemo asks for the position"] + report * 2

        peers = ["PeerDemo: 1 orders sent, last report Time 300"] * 2
        plugins = ["QV_SndHub: " + self.notes] * 2
        for name, modules, listed in [("plugin first", [PLUGIN, EXAMPLE_PEER], plugins + peers),
                                      ("peer first", [EXAMPLE_PEER, PLUGIN], peers + plugins)]:
            with self.subTest(order=name):
                run = self.run_peer(["exec PeerDemo load " + self.notes, "wait 1000",
                                     "exec PeerDemo where", "wait 2000", "exec PeerDemo where",
                                     "list"], modules, instances=2)
                self.assertEqual(run.lines, ["PeerDemo sends load " + self.notes] * 2 +
                                 asked(100) * 2 + asked(300) * 2 +
                                 ["%d: %s" % (i + 1, line) for i, line in enumerate(listed)])
                # Asking for the position leaves playback alone.
                self.assertFileSecond(run, 150, 850, 0)
                self.assertFileSecond(run, 1150, 1850, 1)
                self.assertFileSecond(run, 2150, 2850, 2)

    def test_reports_that_stay_at_0_while_time_passes_show_that_a_load_failed(self):
        missing = os.path.join(Fixtures.dir(), "missing.wav")
        not_audio = Fixtures.file("not-audio.wav", b"RIFF\x10\x00\x00\x00WAVEjunk" * 40)
        for name, path, times in [("a file that plays", self.notes, [0, 100, 300]),
                                  ("a missing file", missing, [0, 0, 0]),
                                  ("a file that is not audio", not_audio, [0, 0, 0])]:
            with self.subTest(file=name):
                run = self.run_peer(["exec PeerDemo load " + path, "exec PeerDemo where",
                                     "wait 1000", "exec PeerDemo where",
                                     "wait 2000", "exec PeerDemo where"])
                heard = [int(line.split()[-1]) for line in run.lines
                         if line.startswith("PeerDemo heard Time ")]
                self.assertEqual(heard, times, run.describe())
                self.assertEqual(run.times, times, run.describe())

    def test_orders_sent_before_the_plugin_has_an_instance_reach_nobody(self):
        run = self.run_peer(["remove 1", "exec PeerDemo load " + self.notes, "wait 500",
                             "add QV_SndHub", "wait 500", "time", "list"])
        self.assertSilent(run, 0, 1000)
        self.assertEqual(run.times, [0])
        self.assertIn("2: QV_SndHub: INIT", run.lines)


if __name__ == "__main__":
    unittest.main()
