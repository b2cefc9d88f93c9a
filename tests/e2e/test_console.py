"""The console of layout-host: each command turns into the ring message or
host call it names, bad lines give one clear error line and the console goes
on, and the exit status tells whether any line failed. Run against the probe
module, which prints every order and command that reaches it."""
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import time
import unittest

from e2e_support import (AudioCase, Fixtures, HOST, make_work_dir, probe, require_plugin,
                         run_host, without_library)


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
        # The loads name real audio files, so the host's own check passes.
        work = make_work_dir("files")
        spaced = os.path.join(work, "some file.wav")
        quoted = os.path.join(work, "quoted.wav")
        for path in (spaced, quoted):
            shutil.copy(Fixtures.notes(seconds=1), path)
        # (console line, what the probe hears)
        cases = [
            ("load " + spaced, 'probe 1 heard 2 "%s" 0' % spaced),
            ('load "%s"' % quoted, 'probe 1 heard 2 "%s" 0' % quoted),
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
        # Two values are out of the sound library's range; each says so.
        self.assertEqual(run.error_lines, [
            "layout-host: line 4: freq: -3 is sent as typed; the sound library plays a "
            "negative rate as silence",
            "layout-host: line 11: volume: -1 is sent as typed; the sound library plays it as "
            "0, silence"])

    def test_values_outside_the_library_range_are_sent_with_a_note(self):
        sent = "is sent as typed; the sound library"
        refused = "and the position stays where it was"
        # (line, what the probe hears, the note after "layout-host: line N: ", or None)
        cases = [
            ("volume 255", 'probe 1 heard 8 "" 255', None),
            ("volume 0", 'probe 1 heard 8 "" 0', None),
            ("volume 256", 'probe 1 heard 8 "" 256',
             "volume: 256 %s plays it as 255, full volume" % sent),
            ("volume 300", 'probe 1 heard 8 "" 300',
             "volume: 300 %s plays it as 255, full volume" % sent),
            ("volume -1", 'probe 1 heard 8 "" -1', "volume: -1 %s plays it as 0, silence" % sent),
            ("seek 0", 'probe 1 heard 4 "0" 0', None),
            ("seek 0.999", 'probe 1 heard 4 "0.999" 0', None),
            ("seek 1", 'probe 1 heard 4 "1" 0',
             "seek: 1 %s refuses a seek to the end or beyond (1 or more) %s" % (sent, refused)),
            ("seek 2", 'probe 1 heard 4 "2" 0',
             "seek: 2 %s refuses a seek to the end or beyond (1 or more) %s" % (sent, refused)),
            ("seek 1.5", 'probe 1 heard 4 "1.5" 0',
             "seek: 1.5 %s refuses a seek to the end or beyond (1 or more) %s" % (sent, refused)),
            ("seek -0.5", 'probe 1 heard 4 "-0.5" 0',
             "seek: -0.5 %s refuses a seek below 0 %s" % (sent, refused)),
            ("freq 100", 'probe 1 heard 3 "100" 0', None),
            ("freq 705600", 'probe 1 heard 3 "705600" 0', None),
            ("freq 0", 'probe 1 heard 3 "0" 0',
             "freq: 0 %s plays a rate under 100 Hz at about 100 Hz" % sent),
            ("freq 99", 'probe 1 heard 3 "99" 0',
             "freq: 99 %s plays a rate under 100 Hz at about 100 Hz" % sent),
            ("freq -44100", 'probe 1 heard 3 "-44100" 0',
             "freq: -44100 %s plays a negative rate as silence" % sent),
            ("freq 705601", 'probe 1 heard 3 "705601" 0',
             "freq: 705601 %s plays no faster than 705600 Hz (16 times its mixing rate)" % sent),
            # send is the raw path: whatever it carries goes without a word.
            ('send 8 "" 300', 'probe 1 heard 8 "" 300', None),
        ]
        run = self.run_probe([line for line, _, _ in cases])
        self.assertEqual(probe_lines(run), [heard for _, heard, _ in cases])
        self.assertEqual(run.error_lines, ["layout-host: line %d: %s" % (i + 1, note)
                                           for i, (_, _, note) in enumerate(cases) if note])

    def test_with_no_instance_each_command_says_so(self):
        add = "; add makes one of Probe"
        # (line, the note after "layout-host: line N: ")
        cases = [
            ("list", "list: no instance exists" + add),
            ("time", "time: no instance exists, so no report comes" + add),
            ("exec ItemColor 1", "exec: no instance exists, so the command reaches nobody" + add),
            ("load /x.wav", "load: no instance exists, so the order reaches nobody" + add),
            ("pause", "pause: no instance exists, so the order reaches nobody" + add),
            ("send 9", "send: no instance exists, so the order reaches nobody" + add),
        ]
        run = self.run_probe([line for line, _ in cases] + ["add", "list", "time", "send 9"],
                             status=1, instances=0)
        notes = [line for line in run.error_lines if "no instance" in line]
        self.assertEqual(notes, ["layout-host: line %d: %s" % (i + 1, note)
                                 for i, (_, note) in enumerate(cases)])
        # Only the load of a missing file failed; once made, the instance hears.
        self.assertEqual(len(run.error_lines), len(cases) + 1, run.describe())
        self.assertIn('probe 1 heard 9 "" 0', run.lines)

    def test_bad_lines_give_one_error_each_and_the_console_goes_on(self):
        # (bad line, the exact error line after "layout-host: line N: ")
        commands = ("load freq seek pause stop restart volume send exec time add remove list "
                    "wait help quit")
        whole = "give a whole number from -2147483648 to 2147483647"
        hertz = ("give one from -2147483648 to 2147483647, such as 44100 (the file's own rate "
                 "plays it as recorded)")
        code = "give an event code such as 2 (load) to 8 (volume), within 32 bits"
        fraction = "give a number such as 0.5 (0 is the start, 1 the end)"
        volume = "give 0 to 255 (255 is full volume)"
        ms = "give a whole number from 0 to 2147483647"
        quote = 'put a text with blanks in "double quotes"'
        cases = [
            ("bogus", 'unknown command "bogus"; the commands are %s (help explains them)'
             % commands),
            ("LOAD /x.wav", 'unknown command "LOAD" (did you mean load?); the commands are %s '
             '(help explains them)'
             % commands),
            ("lod x", 'unknown command "lod" (did you mean load?); the commands are %s '
             '(help explains them)' % commands),
            ("stpo", 'unknown command "stpo" (did you mean stop?); the commands are %s '
             '(help explains them)' % commands),
            ("load", "load: PATH is missing; usage: load PATH"),
            ("load /" + "x" * 79, "load: the text is 80 bytes long; an order carries at most 79"),
            ("freq", "freq: HZ is missing; usage: freq HZ"),
            ("freq abc", 'freq: "abc" is not a whole number of hertz; ' + hertz),
            ("freq 1.5", 'freq: "1.5" is not a whole number of hertz; ' + hertz),
            ("freq 99999999999", 'freq: "99999999999" is too big; ' + hertz),
            ("freq -99999999999", 'freq: "-99999999999" is too small; ' + hertz),
            ("freq " + "0" * 75 + "44100",
             "freq: the text is 80 bytes long; an order carries at most 79"),
            ("freq 1 2", "freq: 2 arguments, where it takes one; usage: freq HZ"),
            ("seek", "seek: FRACTION is missing; usage: seek FRACTION"),
            ("seek half", 'seek: "half" is not a decimal fraction; ' + fraction),
            ("seek nan", 'seek: "nan" is not a decimal fraction; ' + fraction),
            ("seek 0." + "5" * 78, "seek: the text is 80 bytes long; an order carries at most 79"),
            ("volume", "volume: N is missing; usage: volume N"),
            ("volume loud", 'volume: "loud" is not a whole number; ' + volume),
            ("volume 99999999999", 'volume: "99999999999" is too big; ' + volume),
            ("pause now", 'pause takes no arguments, not "now"; usage: pause'),
            ("stop 1", 'stop takes no arguments, not "1"; usage: stop'),
            ("restart x", 'restart takes no arguments, not "x"; usage: restart'),
            ("send", "send: CODE is missing; usage: send CODE [TEXT] [VALUE]"),
            ("send two", 'send: the code "two" is not a whole number; ' + code),
            ("send 99999999999", 'send: the code "99999999999" is too big; ' + code),
            ("send 2 a 3 4", "send: 4 arguments, where it takes at most 3; "
             "usage: send CODE [TEXT] [VALUE]"),
            ("send 8 x y", 'send: the value "y" is not a whole number; ' + whole),
            ('send 8 "" 99999999999', 'send: the value "99999999999" is too big; ' + whole),
            ('send 8 "" -99999999999', 'send: the value "-99999999999" is too small; ' + whole),
            ("send 3 " + "1" * 80, "send: the text is 80 bytes long; an order carries at most 79"),
            ('send 2 "open', 'send: a quoted text has no closing "; ' + quote),
            ('send 2 "a"b', "send: a quoted text must be followed by a blank; " + quote),
            ("exec", "exec: COMMAND is missing; usage: exec COMMAND..."),
            ("time now", 'time takes no arguments, not "now"; usage: time'),
            ("add 2", 'add: no loaded server is named "2" (servers: Probe)'),
            ("add Probe Probe", "add: 2 arguments, where it takes one; usage: add [SERVER]"),
            ("remove 0", 'remove: "0" is not an instance number (1, 2, ...)'),
            ("remove x", 'remove: "x" is not an instance number (1, 2, ...)'),
            ("remove 5", "there is no instance 5 (instances: 1..1)"),
            ("remove 1 2", "remove: 2 arguments, where it takes one; usage: remove [K]"),
            ("list all", 'list takes no arguments, not "all"; usage: list'),
            ("wait", "wait: MS is missing; usage: wait MS"),
            ("wait -5", 'wait: "-5" is not a number of milliseconds; ' + ms),
            ("wait soon", 'wait: "soon" is not a number of milliseconds; ' + ms),
            ("wait 99999999999", 'wait: "99999999999" is too big; ' + ms),
            ("quit now", 'quit takes no arguments, not "now"; usage: quit'),
        ]
        script = []
        for line, _ in cases:
            script += [line, "send 9 after"]  # the next line still runs
        run = self.run_probe(script, status=1)
        self.assertEqual(len(run.error_lines), len(cases), run.describe())
        for i, ((line, expected), error) in enumerate(zip(cases, run.error_lines)):
            with self.subTest(line=line):
                self.assertEqual(error, "layout-host: line %d: %s" % (2 * i + 1, expected))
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
        work = make_work_dir("long")
        longest = os.path.join(work, "p" * (78 - len(work)))
        self.assertEqual(len(longest), 79)
        shutil.copy(Fixtures.notes(seconds=1), longest)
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
        # A description too long for its row goes on in indented rows.
        words = {line.split()[0] for line in run.lines
                 if line and not line.startswith(("probe", " "))}
        self.assertEqual(words, {"load", "freq", "seek", "pause", "stop", "restart", "volume",
                                 "send", "exec", "time", "add", "remove", "list", "wait", "help",
                                 "quit"})

    def test_the_readme_lists_the_commands_as_help_does(self):
        # The README's table is written for people; it must name each
        # command with the arguments help gives it, and no other command.
        readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
        with open(readme, encoding="utf-8") as f:
            text = f.read()
        section = text.split("The commands are:", 1)[1].split("\n\n", 2)[1]
        documented = set()
        for row in section.splitlines()[2:]:
            cell = row.split("|")[1]
            documented.update(usage.replace("\u2026", "...") for usage in re.findall(r"`([^`]+)`", cell))
        run = self.run_probe(["help"])
        helped = {re.split(r"\s{2,}", line)[0] for line in run.lines
                  if line and not line.startswith(("probe", " "))}
        self.assertEqual(documented, helped)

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

    def test_line_ends_and_nul_bytes_in_a_script(self):
        # (what the script file holds, what the probe hears, the error lines)
        nul_error = "layout-host: line %d: the line holds a NUL byte at column %d, so it is not run"
        cases = [
            ("bare CR ends a line", b"send 3 a\rsend 3 b\rtime\r",
             ['probe 1 heard 3 "a" 0', 'probe 1 heard 3 "b" 0', 'probe 1 command "ItemColor 1"'],
             []),
            ("CR LF is one line end", b"send 3 a\r\n\r\nsend 3 b\r\n",
             ['probe 1 heard 3 "a" 0', 'probe 1 heard 3 "b" 0'], []),
            ("CR, LF and CR LF mixed", b"send 3 a\nsend 3 b\r\nsend 3 c\rsend 3 d",
             ['probe 1 heard 3 "a" 0', 'probe 1 heard 3 "b" 0', 'probe 1 heard 3 "c" 0',
              'probe 1 heard 3 "d" 0'], []),
            ("a NUL refuses its line only", b"send 3 a\x00b\ntime\nsend 3 c\n",
             ['probe 1 command "ItemColor 1"', 'probe 1 heard 3 "c" 0'], [nul_error % (1, 9)]),
            ("a NUL at the start of a line", b"list\n\x00time\r\nsend 3 x\n",
             ['probe 1 heard 3 "x" 0'], [nul_error % (2, 1)]),
        ]
        for name, content, heard, errors in cases:
            with self.subTest(name):
                work = make_work_dir("lineends")
                path = os.path.join(work, "script.bin")
                with open(path, "wb") as f:
                    f.write(content)
                for stdin_script in (False, True):
                    run = run_host(work, [], plugin=probe("good"), output="none",
                                   args=[] if stdin_script else ["--script", path],
                                   stdin_file=path if stdin_script else None)
                    self.assertRun(run, 1 if errors else 0)
                    self.assertEqual([line for line in probe_lines(run)
                                      if not line.startswith("Time")], heard)
                    self.assertEqual(run.error_lines, errors)

    def test_echo_shows_each_line(self):
        run = self.run_probe(["# tour", "send 3 1", "", "list"], args=["--echo"])
        self.assertEqual([line for line in run.lines if not line.startswith("probe")],
                         ["# tour", "> send 3 1", "> list", "1: Probe: probe 1"])

    def test_progress_lines_off_a_terminal(self):
        # --progress off a terminal prints one plain line a second while
        # waiting, in real time; position queries are not printed as reports.
        require_plugin(self)
        run = run_host(make_work_dir("console"), ["load " + Fixtures.notes(seconds=10),
                                                  "wait 2100"],
                       clock=None, output="none", args=["--progress"])
        self.assertRun(run, 0)
        progress = [line for line in run.lines if line.startswith("  00:")]
        self.assertGreaterEqual(len(progress), 2, run.describe())
        self.assertTrue(all(line.endswith("% playing") for line in progress), progress)
        self.assertFalse(any(line.startswith("Time") for line in run.lines), run.describe())

    def test_the_progress_line_asks_no_other_module(self):
        # The probe answers "ItemColor 1" as the plugin would, but it is a
        # peer: the line is the plugin's alone, so none is drawn and the
        # probe gets no command for it.
        run = self.run_probe(["send 2 /x.wav", "wait 2100"], args=["--progress"])
        self.assertEqual([line for line in run.lines if line.startswith("  ")], [])
        self.assertEqual([line for line in run.lines if "command" in line], [], run.describe())

    def test_wait_sleeps_without_the_manual_clock(self):
        # Without the stand-in sound library there is no manual clock, so
        # wait must take at least the time asked for.
        start = time.monotonic()
        self.run_probe(["wait 300"])
        self.assertGreaterEqual(time.monotonic() - start, 0.3)


class ConsoleLoadCheckTests(AudioCase):
    """The host looks at every file a load names before the order goes out,
    without ever blocking: a file that cannot play gets one line on standard
    error saying why and fails the line, and the order goes out all the same."""

    def run_loads(self, paths, extra_env=None):
        work = make_work_dir("check")
        # A watchdog: a blocking open of a FIFO would hang the host here.
        return run_host(work, ["load " + path for path in paths] + ["list"], plugin=probe("good"),
                        output="none", extra_env=extra_env, timeout=20)

    def test_each_kind_of_unplayable_file_is_named(self):
        work = make_work_dir("kinds")
        audio = os.path.join(work, "notes.wav")
        shutil.copy(Fixtures.notes(seconds=1), audio)
        fifo = os.path.join(work, "pipe.wav")
        os.mkfifo(fifo)
        sock_path = os.path.join(work, "socket.wav")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(sock_path)
        self.addCleanup(listener.close)
        link = os.path.join(work, "link.wav")
        os.symlink(audio, link)
        dangling = os.path.join(work, "dangling.wav")
        os.symlink(os.path.join(work, "gone.wav"), dangling)
        empty = Fixtures.file("empty.wav", b"")
        text = Fixtures.file("notes.txt", b"not audio\n" * 50)
        not_a_folder = audio + "/x.wav"
        # (path, what the host says; None when it can play)
        cases = [
            (audio, None),
            (link, None),
            (os.path.join(work, "missing.wav"), "no such file"),
            (dangling, "no such file"),
            (work, "is a directory, not a file"),
            (fifo, "is a named pipe (FIFO), not a regular file"),
            ("/dev/null", "is a character device, not a regular file"),
            (sock_path, "is a socket, not a regular file"),
            (empty, "is empty, not audio"),
            (text, "is not audio the sound library can open (Format not recognised.)"),
            (not_a_folder, "cannot be looked at: not a directory"),
        ]
        run = self.run_loads([path for path, _ in cases])
        self.assertRun(run, 1)
        expected = ["layout-host: line %d: load: %s: %s" % (i + 1, path, problem)
                    for i, (path, problem) in enumerate(cases) if problem is not None]
        self.assertEqual(run.error_lines, expected)
        # Every order went out exactly as typed, in order.
        self.assertEqual([line for line in run.lines if line.startswith("probe 1 heard")],
                         ['probe 1 heard 2 "%s" 0' % path for path, _ in cases])
        self.assertIn("1: Probe: " + not_a_folder, run.lines)

    def test_a_fifo_with_no_writer_does_not_block(self):
        work = make_work_dir("fifo")
        fifo = os.path.join(work, "fifo.wav")
        os.mkfifo(fifo)
        start = time.monotonic()
        run = run_host(work, ["load " + fifo, "send 2 " + fifo, "list"], plugin=probe("good"),
                       output="none", timeout=20)
        self.assertLess(time.monotonic() - start, 20)
        self.assertRun(run, 1)
        self.assertEqual(run.error_lines, [
            "layout-host: line 1: load: %s: is a named pipe (FIFO), not a regular file" % fifo])
        self.assertEqual(probe_lines(run).count('probe 1 heard 2 "%s" 0' % fifo), 2)

    def test_a_fifo_with_no_writer_does_not_block_the_real_plugin(self):
        require_plugin(self)
        work = make_work_dir("fifo")
        fifo = os.path.join(work, "fifo.wav")
        os.mkfifo(fifo)
        run = run_host(work, ["load " + fifo, "list", "wait 100", "time"], timeout=20)
        self.assertRun(run, 1)
        self.assertEqual(run.lines, ["1: QV_SndHub: " + fifo, "Time 0"])

    def test_without_libsndfile_a_file_is_not_judged(self):
        # The probe module brings no sound library, so the host would ask
        # libsndfile; where that cannot be loaded it finds nothing wrong.
        text = Fixtures.file("notes.txt", b"not audio\n" * 50)
        paths = [Fixtures.notes(seconds=1), text]
        run = self.run_loads(paths, extra_env=without_library("sndfile"))
        self.assertRun(run, 0)
        self.assertEqual(run.error_lines, [])
        self.assertEqual(probe_lines(run), ['probe 1 heard 2 "%s" 0' % path for path in paths])
        # With libsndfile the same text file fails its line.
        run = self.run_loads([text])
        self.assertRun(run, 1)
        self.assertEqual(run.error_lines, [
            "layout-host: line 1: load: %s: is not audio the sound library can open "
            "(Format not recognised.)" % text])

    @unittest.skipIf(os.geteuid() == 0, "root reads every file")
    def test_an_unreadable_file_is_named(self):
        work = make_work_dir("unreadable")
        path = os.path.join(work, "locked.wav")
        shutil.copy(Fixtures.notes(seconds=1), path)
        os.chmod(path, 0)
        run = self.run_loads([path])
        self.assertRun(run, 1)
        self.assertEqual(run.error_lines, [
            "layout-host: line 1: load: %s: cannot be read: permission denied" % path])

    def test_a_leading_tilde_is_the_home_directory_as_in_a_shell(self):
        home = make_work_dir("home")
        shutil.copy(Fixtures.notes(seconds=1), os.path.join(home, "notes.wav"))
        user = pwd.getpwuid(os.getuid())
        cases = [
            # (typed, sent, what the host says)
            ("~/notes.wav", home + "/notes.wav", None),
            ("~", home, "is a directory, not a file"),
            ('"~/notes.wav"', "~/notes.wav", "no such file"),  # quoted: not expanded
            ("~qv-no-such-user/notes.wav", "~qv-no-such-user/notes.wav", "no such file"),
            ("~%s/qv-missing.wav" % user.pw_name,
             user.pw_dir.rstrip("/") + "/qv-missing.wav", "no such file"),
            ("a~/notes.wav", "a~/notes.wav", "no such file"),
        ]
        run = run_host(home, ["load " + typed for typed, _, _ in cases], plugin=probe("good"),
                       output="none", extra_env={"HOME": home}, timeout=20)
        self.assertRun(run, 1)
        self.assertEqual(run.error_lines, [
            "layout-host: line %d: load: %s: %s" % (i + 1, sent, problem)
            for i, (_, sent, problem) in enumerate(cases) if problem is not None])
        self.assertEqual([line for line in run.lines if line.startswith("probe 1 heard")],
                         ['probe 1 heard 2 "%s" 0' % sent for _, sent, _ in cases])


class ConsoleNoDeviceTests(AudioCase):
    """Without a sound device and without FSOUND_OUTPUT, the console plays
    into a WAV file and says so once."""

    def setUp(self):
        require_plugin(self)

    def test_plays_into_a_wav_file_and_says_where_once(self):
        work = make_work_dir("nodevice")
        notes = Fixtures.notes(seconds=10)
        # An audio driver that does not exist: no device, whatever the machine has.
        run = run_host(work, ["load " + notes, "wait 1000", "time", "add", "list", "quit"],
                       instances=2, output=None,
                       extra_env={"SDL_AUDIODRIVER": "qv-no-such-driver", "TMPDIR": work})
        self.assertRun(run, 0)
        # Where, at the start; where and how long, at the end; between them
        # the add's note that it stopped the sound.
        self.assertEqual(len(run.error_lines), 3, run.describe())
        self.assertEqual(run.error_lines[1], "layout-host: line 4: add: the sound library started "
                         "again for every instance: the sound stopped; restart plays it from the "
                         "start")
        match = re.fullmatch(r"layout-host: no sound device: playing into (\S+\.wav) "
                             r"\(set FSOUND_OUTPUT=wav:PATH for another file, or "
                             r"FSOUND_OUTPUT=none\)", run.error_lines[0])
        self.assertIsNotNone(match, run.error_lines[0])
        wav = match.group(1)
        self.assertEqual(os.path.dirname(wav), work)
        size = os.path.getsize(wav)
        self.assertEqual(run.error_lines[2], "layout-host: the recording of this run is in %s: "
                         "1.0 s of WAV, %.1f MB (silences included)" % (wav, size / 1e6))
        # The instances started cleanly: no "Error!" from the plugin.
        self.assertEqual(run.lines, ["Time 100", "Time 100", "1: QV_SndHub: " + notes,
                                     "2: QV_SndHub: " + notes, "3: QV_SndHub: INIT"])
        run.wav_path = wav
        self.assertFileSecond(run, 150, 850, 0)

    def test_a_recording_that_holds_no_sound_is_removed(self):
        work = make_work_dir("nodevice")
        # Nothing loaded, or stopped before any time passed.
        for script in (["wait 500"], ["load " + Fixtures.notes(seconds=1), "stop", "wait 500"]):
            with self.subTest(script=script):
                run = run_host(work, script, output=None,
                               extra_env={"SDL_AUDIODRIVER": "qv-no-such-driver", "TMPDIR": work})
                self.assertRun(run, 0)
                wav = re.search(r"playing into (\S+\.wav)", run.error_lines[0]).group(1)
                self.assertEqual(run.error_lines[1:], [
                    "layout-host: nothing was heard, so the recording %s (0.5 s of silence) "
                    "was removed" % wav])
                self.assertFalse(os.path.exists(wav))

    def test_when_the_output_cannot_start_the_host_says_why(self):
        work = make_work_dir("output")
        plain = Fixtures.file("plain.txt", b"text")
        # (FSOUND_OUTPUT, why the host says the library did not start)
        cases = [
            ("device", "there is no sound device here, and FSOUND_OUTPUT=device asks for one; "
             "set FSOUND_OUTPUT=wav:PATH to play into a WAV file, or FSOUND_OUTPUT=none for no "
             "output"),
            ("wav:" + work, "FSOUND_OUTPUT=wav:%s: %s is a folder; name a file in it, such as "
             "wav:%s/out.wav" % (work, work, work)),
            ("wav:%s/missing/out.wav" % work,
             "FSOUND_OUTPUT=wav:%s/missing/out.wav: its folder %s/missing does not exist"
             % (work, work)),
            ("wav:%s/out/" % work, "FSOUND_OUTPUT=wav:%s/out/: a path that ends in / names a "
             "folder, not a file" % work),
            ("wav:%s/out.wav" % plain, "FSOUND_OUTPUT=wav:%s/out.wav: %s is not a folder"
             % (plain, plain)),
            ("speakers", "FSOUND_OUTPUT=speakers names no output: give device, none or wav:PATH"),
        ]
        if os.geteuid() != 0:
            locked = make_work_dir("locked")
            os.chmod(locked, 0o500)
            cases.append(("wav:%s/out.wav" % locked, "FSOUND_OUTPUT=wav:%s/out.wav: no file can "
                          "be made in %s: permission denied" % (locked, locked)))
        for output, why in cases:
            with self.subTest(output=output):
                run = run_host(work, ["list"], output=output,
                               extra_env={"SDL_AUDIODRIVER": "qv-no-such-driver"})
                self.assertRun(run, 1)
                self.assertEqual(run.lines, ["Error!", "Error initializing output device.",
                                             "1: QV_SndHub: INIT"])
                host_errors = [line for line in run.error_lines
                               if line.startswith("layout-host:")]
                self.assertEqual(host_errors, [
                    "layout-host: instance 1 was made with the error text: fserr; the sound "
                    "library did not start: " + why])

    def test_a_wav_output_that_is_a_fifo_is_refused_at_once(self):
        # Opening a FIFO for writing waits for a reader: the host would hang
        # at its first instance. (The timeout is the watchdog.)
        work = make_work_dir("fifo-out")
        fifo = os.path.join(work, "out.wav")
        os.mkfifo(fifo)
        run = run_host(work, ["list"], output="wav:" + fifo, timeout=20)
        self.assertRun(run, 1)
        self.assertEqual(run.lines, ["Error!", "Error initializing output device.",
                                     "1: QV_SndHub: INIT"])
        self.assertEqual(run.error_lines, [
            "fsound: cannot write a WAV file to %s: %s is a named pipe (FIFO), not a regular "
            "file" % (fifo, fifo),
            "layout-host: instance 1 was made with the error text: fserr; the sound library did "
            "not start: FSOUND_OUTPUT=wav:%s: %s is a named pipe (FIFO), not a regular file; "
            "name a file to write the WAV into, or set FSOUND_OUTPUT=none for no output"
            % (fifo, fifo)])

    def test_a_wav_output_to_dev_null_plays(self):
        run = run_host(make_work_dir("null-out"), ["load " + Fixtures.notes(seconds=10),
                                                   "wait 1000", "time"], output="wav:/dev/null")
        self.assertRun(run, 0)
        self.assertEqual(run.stderr, "")
        self.assertEqual(run.lines, ["Time 100"])

    def run_without_device(self, work, script, **kwargs):
        """The host with no sound device and FSOUND_OUTPUT unset: it plays
        into a WAV file in `work`."""
        return run_host(work, script, output=None,
                        extra_env={"SDL_AUDIODRIVER": "qv-no-such-driver", "TMPDIR": work},
                        **kwargs)

    def assertRecordingRemoved(self, run, work):
        """The first error line said where the host plays; the last, that the
        recording held nothing and was removed; no WAV file is left."""
        wav = re.search(r"playing into (\S+\.wav)", run.error_lines[0]).group(1)
        self.assertRegex(run.error_lines[-1], "^layout-host: nothing was heard, so the "
                         r"recording %s \(\d\.\d s of silence\) was removed$" % re.escape(wav))
        self.assertEqual([name for name in os.listdir(work) if name.endswith(".wav")], [])

    def test_standard_output_that_cannot_be_written_ends_the_session(self):
        # (what standard output is, how to give it, the error it gives)
        def close_stdout():
            os.close(1)

        full = open("/dev/full", "w")
        self.addCleanup(full.close)
        rows = [("a full device", {"stdout": full}, "no space left on device"),
                ("closed", {"stdout": subprocess.DEVNULL, "preexec_fn": close_stdout},
                 "bad file descriptor")]
        script = ["time", "wait 500", "time"]
        for what, streams, error in rows:
            with self.subTest(stdout=what, output="none"):
                run = run_host(make_work_dir("stdout"), script, output="none", **streams)
                self.assertRun(run, 1)
                self.assertEqual(run.error_lines, [
                    "layout-host: cannot write to standard output: " + error])
            with self.subTest(stdout=what, output="the recording"):
                work = make_work_dir("stdout")
                run = self.run_without_device(work, script, **streams)
                self.assertRun(run, 1)
                self.assertEqual(len(run.error_lines), 3, run.describe())
                self.assertEqual(run.error_lines[1],
                                 "layout-host: cannot write to standard output: " + error)
                self.assertRecordingRemoved(run, work)

    def test_a_pipe_closed_before_the_host_writes_ends_it_quietly(self):
        script = ["time", "wait 500", "time"]
        for output in ("none", None):
            with self.subTest(output=output or "the recording"):
                work = make_work_dir("pipe")
                reader, writer = os.pipe()
                os.close(reader)
                try:
                    if output:
                        run = run_host(work, script, output=output, stdout=writer)
                    else:
                        run = self.run_without_device(work, script, stdout=writer)
                finally:
                    os.close(writer)
                # As a program that does not catch SIGPIPE ends; nothing said.
                self.assertEqual(run.status, -signal.SIGPIPE, run.describe())
                self.assertFalse(any("standard output" in line for line in run.error_lines),
                                 run.describe())
                if output:
                    self.assertEqual(run.stderr, "")
                else:
                    self.assertEqual(len(run.error_lines), 2, run.describe())
                    self.assertRecordingRemoved(run, work)

    def test_a_pipe_closed_after_the_first_line_removes_the_recording(self):
        # As `layout-host | head -1`: one line is read, then the pipe is
        # closed; the host writes far more than a pipe holds, so its writes
        # fail whatever the timing.
        work = make_work_dir("head")
        script_path = os.path.join(work, "script.txt")
        with open(script_path, "w") as f:
            f.write("time\n" * 20000)
        env = dict(os.environ, FSOUND_CLOCK="manual", SDL_AUDIODRIVER="qv-no-such-driver",
                   TMPDIR=work)
        env.pop("FSOUND_OUTPUT", None)
        proc = subprocess.Popen([HOST, "--script", script_path], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=work)
        self.assertEqual(proc.stdout.readline(), b"Time 0\n")
        proc.stdout.close()
        try:
            _, stderr = proc.communicate(timeout=60)
        finally:
            proc.kill()
        self.assertEqual(proc.returncode, -signal.SIGPIPE, stderr)
        lines = stderr.decode().splitlines()
        self.assertEqual(len(lines), 2, lines)
        wav = re.search(r"playing into (\S+\.wav)", lines[0]).group(1)
        self.assertRegex(lines[1], "^layout-host: nothing was heard, so the recording %s "
                         % re.escape(wav))
        self.assertEqual([name for name in os.listdir(work) if name.endswith(".wav")], [])

    def test_a_chosen_output_is_left_alone(self):
        work = make_work_dir("nodevice")
        run = run_host(work, ["load " + Fixtures.notes(seconds=10), "wait 1000", "time"],
                       output="none", extra_env={"SDL_AUDIODRIVER": "qv-no-such-driver",
                                                 "TMPDIR": work})
        self.assertRun(run, 0)
        self.assertEqual(run.stderr, "")
        self.assertEqual(run.lines, ["Time 100"])
        self.assertEqual([name for name in os.listdir(work) if name.endswith(".wav")], [])


class ConsoleProgressStateTests(AudioCase):
    """The state on the progress line is what the position reports show:
    moving, still, at the end, or no stream; never what the orders alone
    would suggest. Run off a terminal with --progress and the manual clock,
    where each wait ends with one progress line."""

    def setUp(self):
        require_plugin(self)

    def states(self, script, instances=1):
        """The progress line after each wait, as (the wait's line number,
        the line or None when none was drawn), and the run."""
        run = run_host(make_work_dir("states"), script, instances=instances,
                       args=["--progress", "--echo"])
        self.assertGreaterEqual(run.status, 0, run.describe())
        shown = []
        for line in run.lines:
            if line.startswith("> wait"):
                shown.append(None)
            elif line.startswith("  ") and shown:
                shown[-1] = line.strip()
        return shown, run

    def test_each_state_as_the_reports_show_it(self):
        notes = Fixtures.notes(seconds=10)
        # (lines before a wait of 1000 ms, the progress line's end after it;
        # None when no line is drawn)
        cases = [
            (["load " + notes], "10.0% playing"),
            (["pause"], "10.0% paused"),
            (["pause"], "20.0% playing"),
            (["stop"], "stopped"),
            (["restart"], "10.0% playing"),
            (["seek 0.95"], "100.0% ended"),
            (["restart"], "10.0% playing"),
            # One of two instances destroyed: the library is closed, no stream.
            (["add", "remove"], None),
            (["time"], None),
            # Made again: still no stream until a load.
            (["add"], None),
            (["load " + notes], "10.0% playing"),
            # A load the host finds unplayable leaves no stream.
            (["load /qv-no-such-file.wav"], None),
        ]
        script = []
        for lines, _ in cases:
            script += lines + ["wait 1000"]
        shown, run = self.states(script)
        self.assertEqual(len(shown), len(cases), run.describe())
        for (lines, end), line in zip(cases, shown):
            with self.subTest(lines=lines):
                if end is None:
                    self.assertIsNone(line, run.describe())
                else:
                    self.assertIsNotNone(line, run.describe())
                    self.assertTrue(line.endswith(end), "%r after %s" % (line, lines))
        # "time" reported 0 while no line was drawn.
        self.assertIn("Time 0", run.lines)

    def test_a_slow_rate_plays_on(self):
        # At 50 Hz (about 100 Hz, 441 times slower) a thousandth of the file
        # takes over four seconds: a position that holds is no stop.
        notes = Fixtures.notes(seconds=10)
        shown, run = self.states(["load " + notes, "wait 1000", "freq 50", "wait 1000",
                                  "wait 1000", "stop", "wait 1000"])
        self.assertEqual(shown, [
            "00:01 / 00:10 [###---------------------------]  10.0% playing",
            "00:01 / 00:10 [###---------------------------]  10.0% playing",
            "00:01 / 00:10 [###---------------------------]  10.0% playing",
            "00:01 / 00:10 [###---------------------------]  10.0% stopped"], run.describe())

    def test_after_a_second_instance_starts_the_library(self):
        # Whether the sound plays on when a further instance starts the
        # library again is the library's affair: the line must agree with
        # the reports either way.
        notes = Fixtures.notes(seconds=10)
        shown, run = self.states(["load " + notes, "wait 500", "add", "time", "wait 1000",
                                  "time"])
        first, second = run.times[0], run.times[-1]
        self.assertTrue(shown[-1].endswith("playing" if second != first else "stopped"),
                        run.describe())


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

    def test_version_option(self):
        import subprocess
        version = os.environ.get("QV_VERSION", "")
        self.assertRegex(version, r"^\d+\.\d+\.\d+$", "ctest passes the project's version")
        proc = subprocess.run([HOST, "--version"], capture_output=True, text=True, timeout=30)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stdout, "layout-host %s, the stand-in host of QV_SndHub %s\n"
                         % (version, version))
        self.assertEqual(proc.stderr, "")
        # It leaves before any plugin is loaded.
        self.assertRun(self.run_options(["--version"]), 0)

    def test_option_with_equals(self):
        run = self.run_options(["--instances=2"])
        self.assertRun(run, 0)
        self.assertIn("2: Probe: probe 2", run.lines)


if __name__ == "__main__":
    unittest.main()
