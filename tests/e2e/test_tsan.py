"""layout-host, the plugin and the stand-in sound library built with
ThreadSanitizer (tsan/ in the build tree), driven in real time through every
path that has threads: the mixing and pacing thread with no output and with
a WAV output, the decode worker (WAV, a rate to convert, MP3), the progress
line drawn while orders arrive, Ctrl-C during a wait at a terminal, a load
while playing, seeks, rate changes, pause and resume, stop and restart, an
instance added and removed while playing, and quit while playing.

The program stops at the first report with status 66 (TSAN_OPTIONS below),
so any report fails the case; the waits are short, so that each run takes a
few seconds under the sanitizer."""
import os
import pty
import select
import signal
import subprocess
import time
import unittest

from e2e_support import Audio, AudioCase, Fixtures, make_work_dir

TSAN_HOST = os.environ.get("LAYOUT_HOST_TSAN", "")
TSAN_PLUGIN = os.environ.get("QV_PLUGIN_TSAN", "")
REPORT_STATUS = 66
TSAN_OPTIONS = "halt_on_error=1:exitcode=%d:second_deadlock_stack=1" % REPORT_STATUS
# A prompt on a row of its own, after a line ran; the progress line's
# redraws repeat the prompt on the same row.
NEW_PROMPT = b"\nlayout-host>"


def real_time_env(output):
    """The environment of a real-time run with FSOUND_OUTPUT `output`."""
    env = dict(os.environ)
    for name in ("FSOUND_CLOCK", "FSOUND_FORMATS", "FSOUND_LATENCY"):
        env.pop(name, None)
    env["FSOUND_OUTPUT"] = output
    env["TSAN_OPTIONS"] = TSAN_OPTIONS
    return env


def every_order(path, other):
    """A script that plays `path` through every order and instance change,
    loads `other` while playing and quits while it plays."""
    return [
        "load " + path,
        "wait 300",
        "time",
        "seek 0.5",
        "wait 150",
        "time",
        "freq 22050",
        "wait 150",
        "freq 88200",
        "wait 150",
        "pause",
        "wait 100",
        "pause",
        "wait 100",
        "stop",
        "wait 100",
        "restart",
        "wait 150",
        "volume 128",
        "add",
        "wait 100",
        "list",
        "remove 1",
        "wait 100",
        # A remove closes the sound library until the next add.
        "add",
        "load " + other,
        "wait 200",
        "seek 0.25",
        "wait 150",
        "time",
        "load " + path,
        "wait 150",
        "quit",
    ]


class RealTimeThreadTests(AudioCase):
    @classmethod
    def setUpClass(cls):
        if not (os.path.exists(TSAN_HOST) and os.path.exists(TSAN_PLUGIN)):
            raise AssertionError("layout-host-tsan or qv_sndhub_tsan.so is not built")
        cls.notes = Fixtures.notes(seconds=10)
        cls.notes48k = Fixtures.notes(seconds=10, rate=48000, channels=2)
        cls.mp3 = cls.notes[:-len(".wav")] + ".tsan.mp3"
        if not os.path.exists(cls.mp3):
            subprocess.run(["lame", "--quiet", cls.notes, cls.mp3], check=True)

    def run_script(self, script, output, args=()):
        work = make_work_dir("tsan")
        script_path = os.path.join(work, "script.txt")
        with open(script_path, "w") as f:
            f.write("".join(line + "\n" for line in script))
        wav_path = os.path.join(work, "output.wav")
        env = real_time_env("wav:" + wav_path if output == "wav" else output)
        command = [TSAN_HOST, "--plugin", TSAN_PLUGIN, "--script", script_path] + list(args)
        proc = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              env=env, cwd=work, timeout=60)
        return proc, wav_path

    def assertNoReport(self, status, stdout, stderr):
        described = "status %s\n--- stdout\n%s--- stderr\n%s" % (status, stdout, stderr)
        self.assertNotIn("ThreadSanitizer", stderr, described)
        self.assertNotEqual(status, REPORT_STATUS, described)
        self.assertEqual(status, 0, described)

    def assertPlayedEveryOrder(self, proc):
        self.assertNoReport(proc.returncode, proc.stdout, proc.stderr)
        times = [int(line.split()[1]) for line in proc.stdout.splitlines()
                 if line.startswith("Time ")]
        # One report after the first wait, one after the seek to the middle
        # and one of each of the two instances after the seek in the other
        # file. What has been heard trails a seek by the output's latency.
        self.assertEqual(len(times), 4, proc.stdout)
        self.assertLess(times[0], 450, proc.stdout)
        self.assertGreaterEqual(times[1], 450, proc.stdout)
        self.assertGreaterEqual(min(times[2:]), 200, proc.stdout)
        self.assertLess(max(times[2:]), 450, proc.stdout)

    def test_every_order_with_no_output(self):
        for path, other in ((self.notes, self.mp3), (self.mp3, self.notes48k)):
            with self.subTest(path=os.path.basename(path)):
                proc, _ = self.run_script(every_order(path, other), "none")
                self.assertPlayedEveryOrder(proc)

    def test_every_order_with_a_wav_output_and_the_progress_line(self):
        proc, wav_path = self.run_script(every_order(self.notes48k, self.mp3), "wav",
                                         args=["--progress"])
        self.assertPlayedEveryOrder(proc)
        self.assertGreater(self.wav_level(wav_path), 0.05)

    def wav_level(self, wav_path):
        audio = Audio.read(wav_path)
        return audio.rms(0, audio.duration_ms)

    def test_ctrl_c_during_a_wait_at_a_terminal_with_the_progress_line(self):
        work = make_work_dir("tsan-tty")
        stderr_path = os.path.join(work, "stderr.txt")
        env = real_time_env("none")
        env["TERM"] = "dumb"
        env["HOME"] = work  # the history file
        master, slave = pty.openpty()
        with open(stderr_path, "wb") as stderr:
            proc = subprocess.Popen([TSAN_HOST, "--plugin", TSAN_PLUGIN], stdin=slave,
                                    stdout=slave, stderr=stderr, env=env, cwd=work,
                                    start_new_session=True)
        os.close(slave)
        screen = Screen(master)
        try:
            screen.wait_for(NEW_PROMPT, 1)
            screen.run("load %s" % self.notes)
            # The progress line is redrawn in front of the prompt while the
            # orders below arrive.
            for line in ("seek 0.5", "freq 30000", "pause", "pause"):
                screen.run(line)
            prompts = screen.data.count(NEW_PROMPT)
            screen.type("wait 20000\n")
            screen.wait_for(b"wait 20000\r\n", 1)
            screen.wait_for(b"%", 1, since=screen.data.index(b"wait 20000\r\n"))
            os.kill(proc.pid, signal.SIGINT)
            screen.wait_for(NEW_PROMPT, prompts + 1)
            screen.run("restart")
            screen.type("quit\n")
            status = proc.wait(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            screen.close()
        with open(stderr_path, encoding="utf-8", errors="replace") as f:
            errors = f.read()
        self.assertNoReport(status, screen.text(), errors)
        self.assertIn("wait: cut short by Ctrl-C after", errors, screen.text())


class Screen:
    """What the host wrote to its terminal, read as it comes."""

    def __init__(self, master):
        self.master = master
        self.data = b""

    def read(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return
        try:
            self.data += os.read(self.master, 65536)
        except OSError:  # the host has closed the terminal
            time.sleep(timeout)

    def size(self):
        return len(self.data)

    def run(self, line):
        """Types `line` and waits for the prompt after it has run."""
        count = self.data.count(NEW_PROMPT)
        self.type(line + "\n")
        self.wait_for(NEW_PROMPT, count + 1)

    def wait_for(self, text, count, since=0, timeout=20.0):
        end = time.monotonic() + timeout
        while self.data[since:].count(text) < count:
            if time.monotonic() > end:
                raise AssertionError("timed out waiting for %r; the terminal:\n%s"
                                     % (text, self.text()))
            self.read(0.05)

    def type(self, text):
        os.write(self.master, text.encode())

    def text(self):
        return self.data.decode("utf-8", "replace")

    def close(self):
        os.close(self.master)


if __name__ == "__main__":
    unittest.main()
