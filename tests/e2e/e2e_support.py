"""Helpers of the end-to-end cases: running layout-host on a script, making
fixture files, and measuring the WAV that the stand-in sound library wrote.

Paths come from the environment that ctest sets (see CMakeLists.txt):
LAYOUT_HOST, QV_PLUGIN, FSOUND_LIBRARY, E2E_MODULE_DIR and
E2E_SAMPLES_SCRIPT."""
import array
import atexit
import importlib.util
import math
import os
import shutil
import subprocess
import tempfile
import unittest
import wave

HOST = os.environ.get("LAYOUT_HOST", "")
# The same program built with the sanitizers; cases that load the probe
# modules run it (see run_host).
SANITIZED_HOST = os.environ.get("LAYOUT_HOST_SANITIZED", "") or HOST
PLUGIN = os.environ.get("QV_PLUGIN", "")
SOUND_LIBRARY = os.environ.get("FSOUND_LIBRARY", "")
MODULE_DIR = os.environ.get("E2E_MODULE_DIR", "")
# Paths travel in 80-byte order records, so the files the cases load live
# under a short temporary directory rather than the build tree. It is
# removed at exit unless E2E_KEEP is set.
WORK_DIR = tempfile.mkdtemp(prefix="qv-e2e-")
if not os.environ.get("E2E_KEEP"):
    atexit.register(shutil.rmtree, WORK_DIR, True)
SAMPLES_SCRIPT = os.environ.get("E2E_SAMPLES_SCRIPT", "")


def _load_samples_module():
    found = importlib.util.spec_from_file_location("make_samples", SAMPLES_SCRIPT)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


samples = _load_samples_module()
note_frequency = samples.note_frequency


def probe(variant="good"):
    """Path of a probe module variant."""
    return os.path.join(MODULE_DIR, "probe_%s.so" % variant)


def without_library(name):
    """The environment in which layout-host, loading the library `name`
    (readline, sndfile) at its first use, finds one without its functions."""
    return {"LD_LIBRARY_PATH": os.path.join(MODULE_DIR, "without-" + name)}


def require_plugin(case):
    if not (PLUGIN and SOUND_LIBRARY and os.path.exists(PLUGIN) and os.path.exists(SOUND_LIBRARY)):
        raise unittest.SkipTest("the plugin or the stand-in sound library is not built")


def make_work_dir(prefix):
    return tempfile.mkdtemp(prefix=prefix[:12] + "-", dir=WORK_DIR)


class HostRun:
    """What one run of layout-host left behind."""

    def __init__(self, proc, wav_path):
        self.status = proc.returncode
        self.stdout = proc.stdout or ""
        self.stderr = proc.stderr
        self.wav_path = wav_path
        self._audio = None

    @property
    def lines(self):
        return self.stdout.splitlines()

    @property
    def error_lines(self):
        return self.stderr.splitlines()

    @property
    def times(self):
        """The values of the Time lines the peer printed, in order."""
        return [int(line.split()[1]) for line in self.lines if line.startswith("Time ")]

    @property
    def audio(self):
        if self._audio is None:
            self._audio = Audio.read(self.wav_path)
        return self._audio

    def describe(self):
        return "status %s\n--- stdout\n%s--- stderr\n%s" % (self.status, self.stdout, self.stderr)


def run_host(work, script, plugin=None, instances=None, args=(), clock="manual", output="wav",
             stdin_script=False, extra_env=None, timeout=120, stdin_file=None,
             sanitized=False, preexec_fn=None, stdout=None):
    """Runs layout-host on `script` (a list of lines) in `work`.

    stdin_script: hand the script over as standard input instead of with
    --script. stdin_file: a file to hand over as standard input as it is.
    preexec_fn: run in the child before the host starts (to set a limit).
    stdout: where the host's standard output goes, instead of being read.

    plugin: path, or None for the host's default (the plugin beside it).
    output: "wav" (a fresh WAV in `work`), an FSOUND_OUTPUT value, or None
    to leave FSOUND_OUTPUT unset.
    """
    script_path = os.path.join(work, "script.txt")
    with open(script_path, "w") as f:
        f.write("".join(line + "\n" for line in script))
    # The probe modules are small and ours, so a sanitizer report can only
    # be about the host; the real plugin runs under the shipped program,
    # also when it is one of several modules (a further --plugin in args).
    # With `sanitized`, the real plugin and sound library run under the
    # sanitized program too (their memory included: a leak fails the run).
    uses_probe = plugin is not None and plugin != PLUGIN and PLUGIN not in args
    command = [SANITIZED_HOST if uses_probe or sanitized else HOST]
    if plugin is not None:
        command += ["--plugin", plugin]
    if instances is not None:
        command += ["--instances", str(instances)]
    command += list(args)
    env = dict(os.environ)
    env.pop("FSOUND_CLOCK", None)
    env.pop("FSOUND_FORMATS", None)
    env.pop("FSOUND_LATENCY", None)
    if clock:
        env["FSOUND_CLOCK"] = clock
    wav_path = os.path.join(work, "output.wav")
    if os.path.exists(wav_path):
        os.remove(wav_path)
    env.pop("FSOUND_OUTPUT", None)
    if output is not None:
        env["FSOUND_OUTPUT"] = "wav:" + wav_path if output == "wav" else output
    env.setdefault("ASAN_OPTIONS", "abort_on_error=0:exitcode=99")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1:exitcode=99")
    if extra_env:
        env.update(extra_env)
    streams = {"stdout": subprocess.PIPE if stdout is None else stdout,
               "stderr": subprocess.PIPE}
    if stdin_script or stdin_file:
        with open(stdin_file or script_path, "rb") as f:
            proc = subprocess.run(command, stdin=f, text=True, timeout=timeout, env=env, cwd=work,
                                  preexec_fn=preexec_fn, **streams)
    else:
        if "--script" not in command:  # the case names its own script
            command += ["--script", script_path]
        proc = subprocess.run(command, stdin=subprocess.DEVNULL, text=True, timeout=timeout,
                              env=env, cwd=work, preexec_fn=preexec_fn, **streams)
    return HostRun(proc, wav_path)


class Audio:
    """A 16-bit WAV read into one list of samples per channel (floats, -1..1)."""

    def __init__(self, rate, channels):
        self.rate = rate
        self.channels = channels

    @staticmethod
    def read(path):
        with wave.open(path, "rb") as f:
            if f.getsampwidth() != 2:
                raise AssertionError("%s: expected 16-bit samples" % path)
            audio = Audio(f.getframerate(), [])
            count = f.getnchannels()
            data = array.array("h")
            data.frombytes(f.readframes(f.getnframes()))
        audio.frames = len(data) // count
        audio.channels = [[v / 32768.0 for v in data[c::count]] for c in range(count)]
        return audio

    @property
    def duration_ms(self):
        return self.frames * 1000.0 / self.rate

    def window(self, start_ms, end_ms, channel=0):
        a = int(round(start_ms * self.rate / 1000.0))
        b = int(round(end_ms * self.rate / 1000.0))
        if b > self.frames:
            raise AssertionError("the output has %.0f ms, the window ends at %.0f ms"
                                 % (self.duration_ms, end_ms))
        return self.channels[channel][a:b]

    def rms(self, start_ms, end_ms):
        """Root mean square over the window, the loudest channel."""
        best = 0.0
        for c in range(len(self.channels)):
            w = self.window(start_ms, end_ms, c)
            best = max(best, math.sqrt(sum(v * v for v in w) / max(1, len(w))))
        return best

    def frequency(self, start_ms, end_ms):
        """The frequency of a sine in the window, from its rising zero crossings
        (interpolated between samples); 0.0 when there are fewer than two."""
        w = self.window(start_ms, end_ms)
        crossings = []
        for i in range(1, len(w)):
            if w[i - 1] < 0.0 <= w[i]:
                crossings.append(i - 1 + (-w[i - 1]) / (w[i] - w[i - 1]))
        if len(crossings) < 2:
            return 0.0
        return (len(crossings) - 1) * self.rate / (crossings[-1] - crossings[0])


# Levels used by the cases: the fixtures are sines of amplitude 0.5.
SILENCE_RMS = 0.001
SOUND_RMS = 0.05


class AudioCase(unittest.TestCase):
    """Assertions on what a run played."""

    def assertSilent(self, run, start_ms, end_ms):
        level = run.audio.rms(start_ms, end_ms)
        self.assertLess(level, SILENCE_RMS, "expected silence at %d-%d ms, RMS %.4f\n%s"
                        % (start_ms, end_ms, level, run.describe()))

    def assertNote(self, run, start_ms, end_ms, hertz, tolerance=0.02):
        level = run.audio.rms(start_ms, end_ms)
        self.assertGreater(level, SOUND_RMS, "expected a %.1f Hz note at %d-%d ms, RMS %.4f\n%s"
                           % (hertz, start_ms, end_ms, level, run.describe()))
        found = run.audio.frequency(start_ms, end_ms)
        self.assertAlmostEqual(found / hertz, 1.0, delta=tolerance,
                               msg="at %d-%d ms: %.1f Hz, expected %.1f Hz"
                               % (start_ms, end_ms, found, hertz))

    def assertFileSecond(self, run, start_ms, end_ms, second, speed=1.0):
        """The window plays second `second` of the notes fixture at `speed`."""
        self.assertNote(run, start_ms, end_ms, note_frequency(second) * speed)

    def assertRun(self, run, status=0):
        self.assertGreaterEqual(run.status, 0, "layout-host died of signal %d\n%s"
                                % (-run.status, run.describe()))
        self.assertEqual(run.status, status, run.describe())


class Fixtures:
    """Audio files made once per test process, in one directory."""

    _dir = None

    @classmethod
    def dir(cls):
        if cls._dir is None:
            cls._dir = make_work_dir("fixtures")
        return cls._dir

    @classmethod
    def notes(cls, seconds=10, rate=44100, channels=1):
        path = os.path.join(cls.dir(), "notes-%ds-%d-%dch.wav" % (seconds, rate, channels))
        if not os.path.exists(path):
            samples.write_notes(path, seconds=seconds, rate=rate, channels=channels)
        return path

    @classmethod
    def file(cls, name, content):
        path = os.path.join(cls.dir(), name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    @classmethod
    def directory(cls, name):
        path = os.path.join(cls.dir(), name)
        os.makedirs(path, exist_ok=True)
        return path


def remove_tree(path):
    shutil.rmtree(path, ignore_errors=True)
