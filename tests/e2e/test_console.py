"""The console of layout-host: each command turns into the ring message or
host call it names, bad lines give one clear error line and the console goes
on, and the exit status tells whether any line failed. Run against the probe
module, which prints every order and command that reaches it."""
import os
import time
import unittest

from e2e_support import AudioCase, HOST, make_work_dir, probe, run_host


def probe_lines(run):
    return [line for line in run.lines if line.startswith("probe 1 heard") or
            line.startswith("probe 1 command") or line.startswith("Time")]


class ConsoleCommandTests(AudioCase):
    def run_probe(self, script, status=0, instances=1, **kwargs):
        run = run_host(make_work_dir("console"), script, plugin=probe("good"), instances=instances,
                       output="none", **kwargs)
        self.assertRun(run, status)
        return run

    def test_each_command_sends_its_order(self):
        # (console line, what the probe hears)
        cases = [
            ("load /tmp/some file.wav", 'probe 1 heard 2 "/tmp/some file.wav" 0'),
            ('load "/tmp/quoted.wav"', 'probe 1 heard 2 "/tmp/quoted.wav" 0'),
            ("freq 22050", 'probe 1 heard 3 "22050" 0'),
            ("freq -3", 'probe 1 heard 3 "-3" 0'),
            ("seek 0.5", 'probe 1 heard 4 "0.5" 0'),
            ("seek 1e-1", 'probe 1 heard 4 "1e-1" 0'),
            ("pause", 'probe 1 heard 5 "" 0'),
            ("stop", 'probe 1 heard 6 "" 0'),
            ("restart", 'probe 1 heard 7 "" 0'),
            ("volume 128", 'probe 1 heard 8 "" 128'),
            ("volume -1", 'probe 1 heard 8 "" -1'),
            ("send 3 abc", 'probe 1 heard 3 "abc" 0'),
            ("exec ItemColor 1", 'probe 1 command "ItemColor 1"'),
            ("time", 'probe 1 command "ItemColor 1"'),
            ("  pause  ", 'probe 1 heard 5 "" 0'),
        ]
        run = self.run_probe([line for line, _ in cases])
        self.assertEqual([line for line in probe_lines(run) if not line.startswith("Time")],
                         [expected for _, expected in cases])
        self.assertEqual(run.stderr, "")

    def test_bad_lines_give_one_error_each_and_the_console_goes_on(self):
        # (bad line, words its error line must contain)
        cases = [
            ("bogus", 'unknown command "bogus"'),
            ("LOAD /x.wav", 'unknown command "LOAD"'),
            ("load", "usage: load PATH"),
            ("load /" + "x" * 79, "at most 79"),
            ("freq", "usage: freq HZ"),
            ("freq abc", '"abc" is not a whole number of hertz'),
            ("freq 1.5", '"1.5" is not a whole number'),
            ("freq 99999999999", "is not a whole number"),
            ("freq 1 2", "usage: freq HZ"),
            ("seek", "usage: seek FRACTION"),
            ("seek half", '"half" is not a decimal fraction'),
            ("seek nan", '"nan" is not a decimal fraction'),
            ("volume", "usage: volume N"),
            ("volume loud", '"loud" is not a whole number'),
            ("pause now", "pause takes no arguments"),
            ("stop 1", "stop takes no arguments"),
            ("restart x", "restart takes no arguments"),
            ("send", "usage: send CODE [TEXT] [VALUE]"),
            ("send two", 'the code "two" is not a whole number'),
            ("send 2 a 3 4", "usage: send CODE [TEXT] [VALUE]"),
            ("send 8 x y", 'the value "y" is not a whole number'),
            ('send 2 "open', "no closing"),
            ("exec", "usage: exec COMMAND"),
            ("time now", "time takes no arguments"),
            ("add 2", 'no loaded server is named "2" (servers: Probe)'),
            ("add Probe Probe", "usage: add [SERVER]"),
            ("remove 0", '"0" is not an instance number'),
            ("remove x", '"x" is not an instance number'),
            ("remove 5", "there is no instance 5"),
            ("remove 1 2", "usage: remove [K]"),
            ("list all", "list takes no arguments"),
            ("wait", "usage: wait MS"),
            ("wait -5", '"-5" is not a number of milliseconds'),
            ("wait soon", '"soon" is not a number of milliseconds'),
            ("quit now", "quit takes no arguments"),
        ]
        script = []
        for line, _ in cases:
            script += [line, "send 9 after"]  # the next line still runs
        run = self.run_probe(script, status=1)
        self.assertEqual(len(run.error_lines), len(cases), run.describe())
        for i, ((line, words), error) in enumerate(zip(cases, run.error_lines)):
            with self.subTest(line=line):
                self.assertTrue(error.startswith("layout-host: line %d: " % (2 * i + 1)), error)
                self.assertIn(words, error)
        self.assertEqual(probe_lines(run).count('probe 1 heard 9 "after" 0'), len(cases))

    def test_a_clean_script_exits_with_zero(self):
        run = self.run_probe(["# a comment", "", "   ", "  # an indented comment", "list",
                              "wait 0", "help", "quit"])
        self.assertEqual(run.stderr, "")
        self.assertIn("1: Probe: probe 1", run.lines)

    def test_one_failed_line_makes_the_status_non_zero(self):
        run = self.run_probe(["list", "bogus", "list"], status=1)
        self.assertEqual(run.lines.count("1: Probe: probe 1"), 2)

    def test_a_path_of_79_bytes_is_the_longest(self):
        longest = "/" + "p" * 78
        run = self.run_probe(["load " + longest, "list", "load " + longest + "q"], status=1)
        self.assertIn("1: Probe: " + longest, run.lines)
        self.assertEqual(len(run.error_lines), 1)

    def test_instances_are_numbered_from_one_and_close_up(self):
        run = self.run_probe(["list", "remove 2", "list", "remove", "list", "add", "list"],
                             instances=3)
        self.assertEqual([line for line in run.lines if ": probe" in line], [
            "1: Probe: probe 1", "2: Probe: probe 2", "3: Probe: probe 3",
            "1: Probe: probe 1", "2: Probe: probe 3",
            "1: Probe: probe 1",
            "1: Probe: probe 1", "2: Probe: probe 4"])
        self.assertIn("probe 2 destroyed", run.lines)
        self.assertIn("probe 3 destroyed", run.lines)

    def test_remove_with_no_instance_left(self):
        run = self.run_probe(["remove", "remove"], status=1)
        self.assertEqual(len(run.error_lines), 1)
        self.assertIn("line 2: there is no instance to remove", run.error_lines[0])

    def test_quit_and_end_of_input_destroy_every_instance(self):
        for script in (["quit", "list", "bogus"], ["list"]):
            with self.subTest(script=script):
                run = self.run_probe(script, instances=2)
                self.assertEqual(run.lines[-3:], ["probe 2 destroyed", "probe 1 destroyed",
                                                  "probe shutdown with its startup value"])
                self.assertNotIn("bogus", run.stderr)

    def test_help_lists_every_command(self):
        run = self.run_probe(["help"])
        words = {line.split()[0] for line in run.lines if line and not line.startswith("probe")}
        self.assertEqual(words, {"load", "freq", "seek", "pause", "stop", "restart", "volume",
                                 "send", "exec", "time", "add", "remove", "list", "wait", "help",
                                 "quit"})

    def test_standard_input_works_like_a_script(self):
        script = ["list", "send 3 x", "bogus", "time"]
        from_file = self.run_probe(script, status=1)
        from_stdin = self.run_probe(script, status=1, stdin_script=True)
        self.assertEqual(from_stdin.stdout, from_file.stdout)
        self.assertEqual(from_stdin.stderr, from_file.stderr)

    def test_windows_line_ends_are_accepted(self):
        work = make_work_dir("console")
        path = os.path.join(work, "crlf.txt")
        with open(path, "wb") as f:
            f.write(b"send 3 22050\r\nlist\r\nexec ItemColor 1\r\n")
        run = run_host(work, [], plugin=probe("good"), output="none", args=["--script", path])
        self.assertRun(run, 0)
        self.assertIn('probe 1 heard 3 "22050" 0', run.lines)
        self.assertIn("Time 10", run.lines)

    def test_echo_shows_each_line(self):
        run = self.run_probe(["# tour", "send 3 1", "", "list"], args=["--echo"])
        self.assertEqual([line for line in run.lines if not line.startswith("probe")],
                         ["# tour", "> send 3 1", "> list", "1: Probe: probe 1"])

    def test_progress_lines_off_a_terminal(self):
        # --progress off a terminal prints one plain line a second while
        # waiting; the probe answers every position query with 10 (1.0%).
        run = self.run_probe(["send 2 /x.wav", "wait 2100"], args=["--progress"])
        progress = [line for line in run.lines if line.startswith("  [")]
        self.assertGreaterEqual(len(progress), 2, run.describe())
        self.assertTrue(all(line.endswith("  1.0%") for line in progress), progress)
        self.assertNotIn("Time 10", run.lines, "position queries are not printed as reports")

    def test_wait_sleeps_without_the_manual_clock(self):
        # Without the stand-in sound library there is no manual clock, so
        # wait must take at least the time asked for.
        start = time.monotonic()
        self.run_probe(["wait 300"])
        self.assertGreaterEqual(time.monotonic() - start, 0.3)


class ConsoleOptionTests(AudioCase):
    def run_options(self, args, script=("list",)):
        return run_host(make_work_dir("options"), list(script), plugin=probe("good"),
                        output="none", args=args)

    def test_instances_option(self):
        for count in (0, 1, 4):
            with self.subTest(count=count):
                run = self.run_options(["--instances", str(count)])
                self.assertRun(run, 0)
                self.assertEqual([l for l in run.lines if ": probe" in l],
                                 ["%d: Probe: probe %d" % (k, k) for k in range(1, count + 1)])

    def test_wrong_command_lines_exit_with_2(self):
        for args in (["--instances", "x"], ["--instances", "-1"], ["--instances"], ["--bogus"],
                     ["--script", "/no/such/script.txt"], ["--echo=yes"]):
            with self.subTest(args=args):
                run = self.run_options(args)
                self.assertRun(run, 2)
                self.assertEqual(len(run.error_lines), 1, run.describe())

    def test_help_option(self):
        import subprocess
        proc = subprocess.run([HOST, "--help"], capture_output=True, text=True, timeout=30)
        self.assertEqual(proc.returncode, 0)
        self.assertIn("--plugin PATH", proc.stdout)
        self.assertIn("wait MS", proc.stdout)

    def test_option_with_equals(self):
        run = self.run_options(["--instances=2"])
        self.assertRun(run, 0)
        self.assertIn("2: Probe: probe 2", run.lines)


if __name__ == "__main__":
    unittest.main()
