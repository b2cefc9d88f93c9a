"""layout-host in a real terminal: a tmux pane of a given size runs the host
with the plugin and the stand-in sound library in real time, keys are typed
into it, and the pane's screen is read back. Proves that the progress line
fits every width, is redrawn in place without adding rows while keys are
typed, shows the play state, and that Ctrl-C, Ctrl-D and the history work."""
import os
import re
import shlex
import shutil
import subprocess
import time
import unittest

from e2e_support import (AudioCase, Fixtures, HOST, PLUGIN, make_work_dir, remove_tree,
                         require_plugin, run_host, without_library)

EXAMPLE_PEER = os.environ.get("EXAMPLE_PEER", "")

# As read back from the screen, where trailing blanks are gone.
PROMPT = "layout-host>"


class Pane:
    """One tmux server with one pane of `width` x `height` running `command`.

    The server listens on a socket of its own in a fresh folder of the work
    directory, so that panes of cases running at once never meet; close()
    ends the server and removes the folder (tmux leaves its socket file
    behind when the server ends)."""

    def __init__(self, command, width, height=12, env=None):
        self.folder = make_work_dir("tmux")
        self.socket = os.path.join(self.folder, "server")
        self.width = width
        exports = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in (env or {}).items())
        # remain-on-exit keeps the pane (and its last screen) once the host ends.
        try:
            self.tmux("-f", "/dev/null", "new-session", "-d", "-x", str(width), "-y", str(height),
                      "-s", "qv",
                      "env %s %s" % (exports, " ".join(shlex.quote(c) for c in command)),
                      ";", "set", "-g", "status", "off", ";", "set", "-g", "remain-on-exit", "on")
        except BaseException:
            self.close()
            raise

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket] + list(args), capture_output=True,
                              text=True, timeout=20, check=True).stdout

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True, timeout=20)
        remove_tree(self.folder)

    def type(self, text):
        self.tmux("send-keys", "-t", "qv", "-l", text)

    def key(self, name):
        self.tmux("send-keys", "-t", "qv", name)

    def screen(self):
        """The visible rows, trailing blanks removed."""
        return [row.rstrip() for row in self.tmux("capture-pane", "-p", "-t", "qv").split("\n")]

    def joined_rows(self):
        """The rows with wrapped ones joined: longer than the width when the
        terminal had to wrap a line."""
        return self.tmux("capture-pane", "-p", "-J", "-t", "qv").split("\n")

    def state(self):
        """(rows scrolled off the top, cursor row, cursor column, pane dead)."""
        out = self.tmux("display", "-p", "-t", "qv",
                        "#{history_size} #{cursor_y} #{cursor_x} #{pane_dead}").split()
        return int(out[0]), int(out[1]), int(out[2]), out[3] == "1"

    def prompt_row(self):
        rows = [row for row in self.screen() if PROMPT in row]
        return rows[-1] if rows else ""

    def wait_for(self, predicate, what, timeout=10.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if predicate():
                return
            time.sleep(0.05)
        raise AssertionError("timed out waiting for %s; the screen:\n%s"
                             % (what, "\n".join(self.screen())))


class TerminalTests(AudioCase):
    @classmethod
    def setUpClass(cls):
        require_plugin(cls)
        # The configure step requires tmux (scripts/install-deps.sh installs it).
        if shutil.which("tmux") is None:
            raise AssertionError("tmux is not on the PATH")
        cls.notes = Fixtures.notes(seconds=10)
        cls.short = Fixtures.notes(seconds=2)

    def start(self, width, home=None, height=12, env=None, args=()):
        home = home or make_work_dir("home")
        env = dict({"HOME": home, "FSOUND_OUTPUT": "none", "TERM": "screen", "LANG": "C.UTF-8"},
                   **(env or {}))
        pane = Pane([HOST, "--plugin", PLUGIN] + list(args), width, height,
                    env={k: v for k, v in env.items() if v is not None})
        self.addCleanup(pane.close)
        pane.wait_for(lambda: PROMPT in pane.prompt_row(), "the prompt")
        return pane

    def load(self, pane, path):
        pane.type("load " + path)
        pane.key("Enter")
        pane.wait_for(lambda: "playing" in pane.prompt_row(), "the progress line")

    def test_the_line_fits_and_stays_in_place_while_typing(self):
        # (width, what is typed while it plays)
        for width in (40, 60, 80, 120):
            with self.subTest(width=width):
                pane = self.start(width)
                self.load(pane, self.notes)
                scrolled, row, _, _ = pane.state()
                statuses = set()
                typed = "volume 200" if width > 40 else "stop"
                # Keys 60 ms apart for about two seconds: typing in progress.
                for i in range(34):
                    # Each key of the command, then the same key typed and
                    # rubbed out again, so typing goes on throughout.
                    if i < len(typed):
                        pane.type(typed[i])
                    elif (i - len(typed)) % 2 == 0:
                        pane.type("x")
                    else:
                        pane.key("BSpace")
                    time.sleep(0.06)
                    prompt_row = pane.prompt_row()
                    self.assertLess(len(prompt_row), width, prompt_row)
                    statuses.add(prompt_row.split(PROMPT)[0])
                    self.assertEqual(pane.state()[:2], (scrolled, row),
                                     "a redraw added a row:\n" + "\n".join(pane.screen()))
                    # The line being edited was not wrapped by the terminal.
                    joined = [row.rstrip() for row in pane.joined_rows() if PROMPT in row][-1]
                    self.assertLess(len(joined), width, joined)
                # The position moved on while keys were being pressed.
                self.assertGreaterEqual(len(statuses), 2, statuses)
                self.assertTrue(all(s.endswith("playing  ") for s in statuses), statuses)
                pane.wait_for(lambda: pane.prompt_row().endswith(PROMPT + " " + typed),
                              "the typed text")

    def test_a_peer_hears_nothing_of_the_line_at_the_prompt(self):
        # The line is redrawn four times a second while the prompt waits;
        # the example peer beside the plugin prints every report it hears.
        pane = self.start(80, height=20, args=["--plugin", EXAMPLE_PEER])
        pane.type("exec PeerDemo load " + self.notes)
        pane.key("Enter")
        pane.wait_for(lambda: "playing" in pane.prompt_row(), "the progress line")
        statuses = set()

        def redrawn():
            statuses.add(pane.prompt_row())
            return len(statuses) >= 3  # the position moved on, the line with it

        pane.wait_for(redrawn, "the line redrawn")
        pane.type("time")
        pane.key("Enter")
        pane.wait_for(lambda: any(row.startswith("PeerDemo heard Time") for row in pane.screen()),
                      "the report of time")
        heard = [row for row in pane.joined_rows() if "heard" in row]
        self.assertEqual(len(heard), 1, "\n".join(pane.joined_rows()))

    def test_shorter_forms_as_the_terminal_narrows(self):
        # (width, a piece each form must show)
        for width, piece in ((120, "] "), (80, "] "), (60, "] "), (40, "% playing")):
            with self.subTest(width=width):
                pane = self.start(width)
                self.load(pane, self.notes)
                row = pane.prompt_row()
                self.assertIn(piece, row)
                self.assertTrue(row.endswith("playing  " + PROMPT), row)
                self.assertLess(len(row), width)

    def test_the_percentage_stays_while_a_long_command_takes_the_room(self):
        # The typed text leaves 8 columns: the percentage alone fits.
        for width in (80, 60):
            with self.subTest(width=width):
                pane = self.start(width)
                self.load(pane, self.notes)
                typed = "send 3 " + "1" * (width - 24 - len("send 3 "))
                pane.type(typed)
                pane.wait_for(lambda: re.fullmatch(r"\d+\.\d%  " + PROMPT + " " + typed,
                                                   pane.prompt_row()) is not None,
                              "the percentage before the typed text")
                self.assertLess(len(pane.prompt_row()), width)

    def test_pasted_lines_run_in_turn_and_the_line_makes_room_for_them(self):
        # A paste comes faster than the redraw, and the terminal marks it as
        # a paste. Each pasted line runs in turn as if typed, and the progress
        # line shrinks to leave room for what is pending, so no row wraps;
        # on the last row of the screen a wrap would scroll it.
        for width in (80, 60):
            with self.subTest(width=width):
                pane = self.start(width)
                pane.type("help")  # the prompt then sits on the last row
                pane.key("Enter")
                self.load(pane, self.notes)
                self.assertEqual(pane.state()[1], 11, "\n".join(pane.screen()))
                self.assertIn("] ", pane.prompt_row())  # the widest form, with its bar
                long = "send 9 " + "1" * (width - 24 - len("send 9 "))
                pane.tmux("set-buffer", "-b", "qv", "list\n%s\nvolume 200\n" % long)
                pane.tmux("paste-buffer", "-p", "-b", "qv", "-t", "qv")
                pane.wait_for(lambda: any(row.endswith(PROMPT + " volume 200")
                                          for row in pane.screen()), "the last pasted line")
                pane.wait_for(lambda: pane.prompt_row().endswith("playing  " + PROMPT),
                              "the prompt after the pasted lines")
                rows = [row.rstrip() for row in pane.joined_rows()]
                listed = rows.index("1: QV_SndHub: " + self.notes)
                # After the list (a row as long as the path): the rows of the
                # other two pasted lines and the prompt, none wrapped.
                after = [row for row in rows[listed + 1:] if row]
                self.assertEqual(len(after), 3, "\n".join(rows))
                self.assertTrue(after[0].endswith(PROMPT + " " + long), after[0])
                self.assertFalse(any(len(row) >= width for row in after), "\n".join(rows))

    def assertRowsHold(self, rows, width, text):
        """`rows` fit in `width` columns and read as `text` (a pattern), every
        word whole: a word broken across rows would not match."""
        for row in rows:
            self.assertLess(len(row), width, "\n".join(rows))
        self.assertRegex(" ".join(" ".join(rows).split()), text)

    def test_help_and_the_start_up_notice_break_at_words(self):
        plain = run_host(make_work_dir("help"), ["help"], plugin=PLUGIN, output="none",
                         extra_env={"COLUMNS": "1000"})
        self.assertRun(plain)
        help_text = " ".join(" ".join(plain.lines).split())
        for width in (80, 60):
            with self.subTest(width=width):
                work = make_work_dir("n")  # a path short enough for a row of 60
                # No device and no FSOUND_OUTPUT: the host says where it plays.
                pane = self.start(width, height=60, env={
                    "FSOUND_OUTPUT": None, "SDL_AUDIODRIVER": "qv-no-such-driver",
                    "TMPDIR": work})
                screen = pane.screen()
                first_prompt = next(i for i, row in enumerate(screen) if PROMPT in row)
                self.assertRowsHold(screen[:first_prompt], width, re.escape(
                    "layout-host: no sound device: playing into ") + r"\S+\.wav " + re.escape(
                    "(set FSOUND_OUTPUT=wav:PATH for another file, or FSOUND_OUTPUT=none)"))
                pane.type("help")
                pane.key("Enter")
                pane.wait_for(lambda: sum(PROMPT in row for row in pane.screen()) == 2,
                              "the prompt after help")
                screen = pane.screen()
                prompts = [i for i, row in enumerate(screen) if PROMPT in row]
                self.assertRowsHold(screen[prompts[0] + 1:prompts[1]], width,
                                    "^" + re.escape(help_text) + "$")

    def test_the_line_during_wait_fits_and_stays_in_place(self):
        for width in (40, 80):
            with self.subTest(width=width):
                pane = self.start(width)
                self.load(pane, self.notes)
                pane.type("wait 5000")
                pane.key("Enter")
                pane.wait_for(lambda: pane.screen()[pane.state()[1]].startswith("  "),
                              "the progress line of wait")
                scrolled, row, _, _ = pane.state()
                seen = set()
                # About a second of samples, well within the wait.
                for _ in range(8):
                    line = pane.screen()[row]
                    seen.add(line)
                    self.assertLess(len(line), width, line)
                    self.assertEqual(pane.state()[:2], (scrolled, row), "\n".join(pane.screen()))
                    time.sleep(0.1)
                self.assertGreaterEqual(len(seen), 2, seen)
                self.assertTrue(all(line.endswith("playing") for line in seen), seen)

    def start_wait(self, pane, ms):
        """Types `wait MS` and returns the row of the wait's progress line."""
        pane.type("wait %d" % ms)
        pane.key("Enter")
        pane.wait_for(lambda: pane.screen()[pane.state()[1]].startswith("  "),
                      "the progress line of wait")
        return pane.state()[1]

    def test_ctrl_c_cuts_a_wait_short_and_drops_what_was_typed_meanwhile(self):
        for width in (80, 60):
            with self.subTest(width=width):
                pane = self.start(width, height=20)
                self.load(pane, self.notes)
                row = self.start_wait(pane, 60000)
                # Typed during the wait: not shown, and not run after Ctrl-C.
                pane.type("list")
                pane.key("Enter")
                time.sleep(0.5)
                self.assertFalse(any("list" in line for line in pane.screen()[row:]),
                                 "\n".join(pane.screen()))
                self.assertTrue(pane.screen()[row].endswith("playing"), pane.screen()[row])
                start = time.monotonic()
                pane.key("C-c")
                pane.wait_for(lambda: pane.prompt_row().endswith(PROMPT), "the prompt", 5)
                self.assertLess(time.monotonic() - start, 5)
                text = " ".join(" ".join(pane.joined_rows()).split())
                self.assertRegex(text, r"layout-host: wait: cut short by Ctrl-C after \d+\.\d s "
                                 r"of 60\.0 s")
                time.sleep(0.6)
                self.assertTrue(pane.prompt_row().endswith(PROMPT), pane.prompt_row())
                self.assertFalse(any(line.startswith("1: QV_SndHub") for line in pane.screen()),
                                 "\n".join(pane.screen()))
                self.assertFalse(pane.state()[3], "Ctrl-C ended the host")
                # The console goes on as before.
                pane.type("list")
                pane.key("Enter")
                pane.wait_for(lambda: any(line.startswith("1: QV_SndHub: ")
                                          for line in pane.screen()), "the list")

    def test_ctrl_c_cuts_a_wait_of_manual_time_short(self):
        # Under the manual clock a long wait mixes its time slice by slice,
        # as fast as it can: Ctrl-C ends it between two slices.
        for width in (80, 60):
            with self.subTest(width=width):
                pane = self.start(width, height=20, env={"FSOUND_CLOCK": "manual"})
                pane.type("load " + self.notes)
                pane.key("Enter")
                # No time passes at the prompt: the line cannot tell yet whether it plays.
                pane.wait_for(lambda: pane.prompt_row().endswith("0.0%  " + PROMPT), "the line")
                pane.type("wait 2000000000")
                pane.key("Enter")
                time.sleep(0.5)
                self.assertTrue(pane.prompt_row().endswith("wait 2000000000"), "the wait ended")
                start = time.monotonic()
                pane.key("C-c")
                pane.wait_for(lambda: pane.prompt_row().endswith(PROMPT), "the prompt", 5)
                self.assertLess(time.monotonic() - start, 5)
                text = " ".join(" ".join(pane.joined_rows()).split())
                self.assertRegex(text, r"wait: cut short by Ctrl-C after \d+\.\d s of "
                                 r"2000000\.0 s")

    def test_a_line_typed_during_a_wait_is_not_shown_then_and_runs_after_it(self):
        for width in (80, 60):
            with self.subTest(width=width):
                pane = self.start(width, height=20)
                self.load(pane, self.notes)
                row = self.start_wait(pane, 2000)
                pane.type("list")
                pane.key("Enter")
                seen = set()
                for _ in range(6):
                    seen.add(pane.screen()[row])
                    time.sleep(0.1)
                self.assertFalse(any("list" in line for line in seen), seen)
                self.assertTrue(all(line.startswith("  ") for line in seen), seen)
                pane.wait_for(lambda: any(line.rstrip() == "1: QV_SndHub: " + self.notes
                                          for line in pane.joined_rows()),
                              "the list after the wait")
                pane.wait_for(lambda: pane.prompt_row().endswith(PROMPT), "the prompt")
                # The next prompt showed the line as if typed there, within the width.
                typed = [line.rstrip() for line in pane.joined_rows()
                         if line.rstrip().endswith(PROMPT + " list")]
                self.assertEqual(len(typed), 1, "\n".join(pane.joined_rows()))
                self.assertLess(len(typed[0]), width, typed[0])

    def test_the_line_shows_paused_stopped_playing_and_ended(self):
        pane = self.start(80)
        self.load(pane, self.short)
        for command, word in (("pause", "paused"), ("pause", "playing"), ("stop", "stopped"),
                              ("restart", "playing")):
            pane.type(command)
            pane.key("Enter")
            pane.wait_for(lambda: pane.prompt_row().endswith(word + "  " + PROMPT),
                          "%s after %s" % (word, command))
        pane.wait_for(lambda: pane.prompt_row().endswith("ended  " + PROMPT), "the end", 6)
        self.assertIn("00:02 / 00:02", pane.prompt_row())

    def test_no_line_without_a_stream(self):
        # Removing one of two instances closes the library; making one again
        # opens no stream; nor does a file that cannot play. The line goes
        # and stays gone, and comes back with the next load.
        for width in (80, 60):
            with self.subTest(width=width):
                pane = self.start(width, height=20, args=["--instances", "2"])
                self.load(pane, self.notes)
                for command in ("remove", "add", "load /qv-no-such-file.wav"):
                    pane.type(command)
                    pane.key("Enter")
                    pane.wait_for(lambda: pane.prompt_row() == PROMPT, "no line after " + command)
                    time.sleep(0.6)  # more than the still time and two redraws
                    self.assertEqual(pane.prompt_row(), PROMPT, command)
                self.load(pane, self.notes)

    def test_ctrl_c_clears_the_line_and_ctrl_d_leaves(self):
        pane = self.start(80)
        pane.type("bogus words")
        pane.wait_for(lambda: pane.prompt_row().endswith("bogus words"), "the typed text")
        pane.key("C-c")
        pane.wait_for(lambda: pane.prompt_row() == PROMPT, "a cleared line")
        pane.key("Enter")
        pane.type("list")
        pane.key("Enter")
        pane.wait_for(lambda: "1: QV_SndHub: INIT" in pane.screen(), "the list")
        self.assertFalse(any("bogus" in row and "unknown" in row for row in pane.screen()),
                         "\n".join(pane.screen()))
        self.assertFalse(pane.state()[3], "Ctrl-C ended the host")
        pane.key("C-d")
        pane.wait_for(lambda: pane.state()[3], "the host to leave on Ctrl-D")

    def test_the_first_prompt_says_once_that_help_lists_the_commands(self):
        hint = "Type help to list the commands, Ctrl-D to leave."
        for width in (80, 60):
            with self.subTest(width=width):
                pane = self.start(width)
                screen = pane.screen()
                self.assertEqual(screen[screen.index(PROMPT) - 1], hint, "\n".join(screen))
                pane.type("list")
                pane.key("Enter")
                pane.wait_for(lambda: sum(PROMPT in row for row in pane.screen()) == 2,
                              "the second prompt")
                self.assertEqual(pane.screen().count(hint), 1, "\n".join(pane.screen()))

    def test_history_is_kept_between_sessions(self):
        home = make_work_dir("home")
        first = self.start(80, home)
        for count, line in enumerate(("list", "wait 10"), 2):
            first.type(line)
            first.key("Enter")
            first.wait_for(lambda: sum(PROMPT in row for row in first.screen()) == count,
                           "the prompt after " + line)
        first.key("C-d")
        first.wait_for(lambda: first.state()[3], "the first session to end")
        with open(os.path.join(home, ".layout_host_history")) as f:
            self.assertEqual(f.read().split("\n")[-3:], ["list", "wait 10", ""])
        second = self.start(80, home)
        second.key("Up")
        second.wait_for(lambda: second.prompt_row().endswith(PROMPT + " wait 10"), "wait 10")
        second.key("Up")
        second.wait_for(lambda: second.prompt_row().endswith(PROMPT + " list"), "list")

    def test_a_history_file_that_is_a_fifo_does_not_block(self):
        # Opening a FIFO with no writer waits for one: the prompt would never come.
        for width in (80, 60):
            with self.subTest(width=width):
                home = make_work_dir("home")
                os.mkfifo(os.path.join(home, ".layout_host_history"))
                pane = self.start(width, home)
                text = " ".join(pane.joined_rows())
                self.assertIn("is a named pipe (FIFO), not a regular file, so no history is "
                              "kept", " ".join(text.split()))
                pane.type("list")
                pane.key("Enter")
                pane.wait_for(lambda: "1: QV_SndHub: INIT" in pane.screen(), "the list")

    def test_without_readline_lines_are_read_plain(self):
        home = make_work_dir("home")
        pane = self.start(80, home, env=without_library("readline"))
        text = " ".join(" ".join(pane.joined_rows()).split())
        self.assertIn("layout-host: libreadline.so.8 cannot be loaded, so lines have no editing "
                      "or history", text)
        pane.type("list")
        pane.key("Enter")
        pane.wait_for(lambda: "1: QV_SndHub: INIT" in pane.screen(), "the list")
        pane.wait_for(lambda: sum(PROMPT in row for row in pane.screen()) == 2, "the next prompt")
        pane.key("C-d")
        pane.wait_for(lambda: pane.state()[3], "the host to leave on Ctrl-D")
        # Said once, and no history kept.
        self.assertEqual(" ".join(pane.joined_rows()).count("cannot be loaded"), 1)
        self.assertFalse(os.path.exists(os.path.join(home, ".layout_host_history")))

    def test_without_readline_ctrl_c_clears_the_line(self):
        pane = self.start(80, env=without_library("readline"))
        pane.type("bogus words")
        pane.wait_for(lambda: pane.prompt_row().endswith(PROMPT + " bogus words"),
                      "the typed text")
        pane.key("C-c")
        pane.wait_for(lambda: sum(PROMPT in row for row in pane.screen()) == 2
                      and pane.prompt_row() == PROMPT, "a fresh prompt")
        self.assertFalse(pane.state()[3], "Ctrl-C ended the host")
        pane.type("list")
        pane.key("Enter")
        pane.wait_for(lambda: "1: QV_SndHub: INIT" in pane.screen(), "the list")
        self.assertFalse(any("unknown" in row for row in pane.screen()),
                         "\n".join(pane.screen()))
        pane.key("C-d")
        pane.wait_for(lambda: pane.state()[3], "the host to leave on Ctrl-D")

    def test_without_readline_a_ctrl_c_that_cut_a_wait_short_is_spent(self):
        pane = self.start(80, height=20, env=without_library("readline"))
        pane.type("load " + self.notes)
        pane.key("Enter")
        pane.wait_for(lambda: sum(PROMPT in row for row in pane.screen()) == 2,
                      "the prompt after the load")
        self.start_wait(pane, 60000)
        pane.key("C-c")
        pane.wait_for(lambda: sum(PROMPT in row for row in pane.screen()) == 3,
                      "the prompt after the wait", 5)
        # The next wait runs whole: the Ctrl-C before it does not cut it short.
        pane.type("wait 300")
        pane.key("Enter")
        pane.wait_for(lambda: sum(PROMPT in row for row in pane.screen()) == 4,
                      "the prompt after the second wait")
        text = " ".join(" ".join(pane.joined_rows()).split())
        self.assertEqual(len(re.findall(r"cut short by Ctrl-C", text)), 1, text)
        self.assertRegex(text, r"wait: cut short by Ctrl-C after \d+\.\d s of 60\.0 s")


if __name__ == "__main__":
    unittest.main()
