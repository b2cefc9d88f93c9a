"""What a peer beside the plugin hears: exactly the reports that `time`,
`exec ItemColor 1` or a peer's own request cause, whether or not the host
draws its progress line. The counting peer (counting_peer.c) counts every
ring message and command event that reaches it and prints the counts on
"Counter count". Manual clock, WAV output."""
import os

from e2e_support import AudioCase, Fixtures, MODULE_DIR, PLUGIN, make_work_dir, require_plugin, run_host

COUNTER = os.path.join(MODULE_DIR, "counting_peer.so")


class PeerHearingTests(AudioCase):
    @classmethod
    def setUpClass(cls):
        require_plugin(cls)
        cls.notes = Fixtures.notes(seconds=10)

    def counts(self, modules, args, instances=None):
        """The counter's lines after a load, three waits, one `time` and one
        `exec ItemColor 1`."""
        script = ["load " + self.notes, "wait 1000", "time", "wait 1000", "exec ItemColor 1",
                  "wait 500", "exec Counter count"]
        extra = []
        for path in modules[1:]:
            extra += ["--plugin", path]
        run = run_host(make_work_dir("hearing"), script, plugin=modules[0], instances=instances,
                       args=extra + list(args))
        self.assertRun(run, 0)
        return [line for line in run.lines if line.startswith("counter ")], run

    def test_a_peer_hears_only_the_reports_that_were_asked_for(self):
        # (modules, instances of each, the counter's lines): each `time` and
        # `exec ItemColor 1` brings one report per instance of the plugin;
        # the one other message is the load; the commands are those two and
        # the count itself.
        one = ["counter 1: 2 reports, 1 other messages, 3 commands"]
        two = ["counter 1: 4 reports, 1 other messages, 3 commands",
               "counter 2: 4 reports, 1 other messages, 3 commands"]
        cases = [
            ("plugin first", [PLUGIN, COUNTER], None, one),
            ("counter first", [COUNTER, PLUGIN], None, one),
            ("two of each", [PLUGIN, COUNTER], 2, two),
        ]
        for name, modules, instances, expected in cases:
            for args in (["--no-progress"], ["--progress"]):
                with self.subTest(name, args=args):
                    lines, run = self.counts(modules, args, instances)
                    self.assertEqual(lines, expected, run.describe())
                    drawn = [line for line in run.lines if line.startswith("  ")]
                    # With --progress the line was drawn after every wait.
                    self.assertEqual(len(drawn), 3 if args == ["--progress"] else 0,
                                     run.describe())
