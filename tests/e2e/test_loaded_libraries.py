"""The libraries loaded only when they are first needed. The stand-in sound
library's: libvorbisfile and libopusfile for an Ogg file, libmpg123 for MPEG audio, libsndfile (and the codec libraries it brings,
libmpg123 among them) for a file that is none of those nor a plain WAV.
A channel at another rate than the mix's goes through the stand-in's own
converter, which needs no library (libsoxr, and the libgomp it brings, are
never loaded). A session that plays a WAV at the mixing rate maps none of them, so the
dynamic linker spends no start-up time on them. And layout-host's own:
readline (with libtinfo) at the first prompt of the console at a terminal,
libsndfile when a file is checked without the stand-in in the process; a
script run maps neither for the host. What the process loaded is read from
the dynamic linker's own report (LD_DEBUG=files), which names every library
as it is mapped, at start-up or by dlopen, and who needed or loaded it."""
import glob
import os
import re
import shutil
import subprocess
import unittest

from e2e_support import (HOST, PLUGIN, SOUND_LIBRARY, AudioCase, Fixtures, make_work_dir, probe,
                         require_plugin, run_host, without_library)
from test_terminal import PROMPT, Pane

LOADED_WHEN_NEEDED = ("libsoxr.so", "libgomp.so", "libvorbisfile.so", "libopusfile.so",
                      "libsndfile.so", "libmpg123.so")
# The host's: what a script run must not map on its behalf.
HOST_LOADS_WHEN_NEEDED = ("libreadline.so", "libtinfo.so", "libsndfile.so")
# "file=NAME [0];  needed by PATH [0]" or "...;  dynamically loaded by PATH [0]"
MAPPED = re.compile(r"file=(\S+) \[\d+\];\s+(needed|dynamically loaded) by (\S+) \[\d+\]")


def read_report(report):
    """The lines of the linker's report written to LD_DEBUG_OUTPUT=`report`
    (one file per process, REPORT.PID)."""
    lines = []
    for path in glob.glob(report + ".*"):
        with open(path, errors="replace") as f:
            lines += f.read().splitlines()
    return lines


def mapped_by(lines, names):
    """{name: {(how, by)}} for each of `names` (a file name up to its
    version, "libsndfile.so") that `lines` of the report show mapped: how is
    "needed" (at start, or as a dependency of what dlopen loaded) or
    "dynamically loaded" (by dlopen), by the file name of the object that
    needed or loaded it."""
    found = {}
    for line in lines:
        match = MAPPED.search(line)
        if match is None:
            continue
        library, how, loader = match.groups()
        library = os.path.basename(library)
        for name in names:
            if library == name or library.startswith(name + "."):
                found.setdefault(name, set()).add((how, os.path.basename(loader)))
    return found


class LoadedLibraryTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_plugin(cls)
        cls.wav = Fixtures.notes(seconds=1, rate=44100)

    def report(self, script, plugin=None):
        """The lines of the linker's report on a run of `script` (no output:
        FSOUND_OUTPUT=none; every format: FSOUND_FORMATS=all)."""
        work = make_work_dir(self.id().split(".")[-1])
        report = os.path.join(work, "ld")
        run = run_host(work, script, plugin=plugin, output="none",
                       extra_env={"FSOUND_FORMATS": "all", "LD_DEBUG": "files",
                                  "LD_DEBUG_OUTPUT": report})
        self.assertEqual(run.status, 0, run.describe())
        lines = read_report(report)
        # Without the host in the report the checks below would pass for a
        # run that never started.
        self.assertTrue(any("layout-host" in l for l in lines),
                        "the linker's report does not name layout-host:\n%s" % "\n".join(lines[:40]))
        return lines

    def loaded(self, script):
        """The libraries of LOADED_WHEN_NEEDED that a run of `script` mapped."""
        lines = self.report(script)
        # The report names libfsound as it is loaded: without that the
        # check below would pass for a run that never played.
        self.assertTrue(any("file=" in l and "libfsound.so" in l for l in lines),
                        "the linker's report does not name libfsound:\n%s" % "\n".join(lines[:40]))
        return set(mapped_by(lines, LOADED_WHEN_NEEDED))

    def converted(self, extension, command):
        """The 1 s WAV made into `extension` by `command` + [path]."""
        if shutil.which(command[0]) is None:
            self.skipTest("%s is not installed" % command[0])
        path = self.wav[:-len(".wav")] + "." + extension
        if not os.path.exists(path):
            subprocess.run(command + [path], check=True, capture_output=True)
        return path

    def test_a_wav_at_the_mixing_rate_maps_none_of_them(self):
        # Neither libsndfile nor libmpg123 either: the check of the file and
        # its decoding are the stand-in's own reader's.
        self.assertEqual(self.loaded(["load " + self.wav, "wait 500", "quit"]), set())

    def test_the_library_needs_none_of_them_when_it_is_loaded(self):
        dynamic = subprocess.run(["readelf", "-d", SOUND_LIBRARY], check=True, capture_output=True,
                                 text=True).stdout
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
        self.assertIn("libc.so.6", needed, dynamic)
        self.assertEqual([n for n in needed if n.startswith(LOADED_WHEN_NEEDED)], [], dynamic)

    def test_an_mp3_maps_libmpg123(self):
        mp3 = self.converted("mp3", ["sox", self.wav])
        found = mapped_by(self.report(["load " + mp3, "wait 500", "quit"]), LOADED_WHEN_NEEDED)
        self.assertEqual(found, {"libmpg123.so": {("dynamically loaded", "libfsound.so")}})

    def test_a_flac_maps_libsndfile(self):
        flac = self.converted("flac", ["sox", self.wav])
        found = mapped_by(self.report(["load " + flac, "wait 500", "quit"]), LOADED_WHEN_NEEDED)
        # libsndfile brings its codec libraries, libmpg123 among them.
        self.assertEqual(found, {"libsndfile.so": {("dynamically loaded", "libfsound.so")},
                                 "libmpg123.so": {("needed", "libsndfile.so.1")}})

    def test_a_channel_at_another_rate_maps_none_of_them(self):
        self.assertEqual(self.loaded(["load " + self.wav, "freq 22050", "wait 250", "freq 12345",
                                      "wait 250", "quit"]), set())

    def test_an_ogg_vorbis_file_maps_libvorbisfile(self):
        ogg = self.converted("ogg", ["sox", self.wav])
        self.assertEqual(self.loaded(["load " + ogg, "wait 500", "quit"]), {"libvorbisfile.so"})

    def test_an_ogg_opus_file_maps_libopusfile(self):
        opus = self.converted("opus", ["opusenc", "--quiet", self.wav])
        # Opus decodes at 48 kHz, so its channel is converted to the mix, by
        # the stand-in's own converter, as every other rate is.
        self.assertEqual(self.loaded(["load " + opus, "wait 500", "quit"]), {"libopusfile.so"})
        self.assertEqual(self.loaded(["load " + opus, "freq 96000", "wait 500", "quit"]),
                         {"libopusfile.so"})

    def test_a_script_maps_neither_readline_nor_libsndfile_for_the_host(self):
        # libsndfile is the stand-in sound library's to map, if it needs it;
        # the host's check asks the stand-in instead.
        found = mapped_by(self.report(["load " + self.wav, "wait 500", "quit"]),
                          HOST_LOADS_WHEN_NEEDED)
        self.assertNotIn("libreadline.so", found)
        self.assertNotIn("libtinfo.so", found)
        self.assertLessEqual(found.get("libsndfile.so", set()), {("needed", "libfsound.so")},
                             found)

    def test_without_the_stand_in_a_script_that_loads_no_file_maps_none_of_them(self):
        self.assertEqual(mapped_by(self.report(["list", "quit"], plugin=probe("good")),
                                   HOST_LOADS_WHEN_NEEDED), {})

    def test_without_the_stand_in_the_check_of_a_load_maps_libsndfile(self):
        found = mapped_by(self.report(["load " + self.wav, "quit"], plugin=probe("good")),
                          HOST_LOADS_WHEN_NEEDED)
        self.assertEqual(set(found), {"libsndfile.so"}, found)
        # By dlopen (under the sanitizers, through their runtime's own).
        self.assertEqual({how for how, _ in found["libsndfile.so"]}, {"dynamically loaded"},
                         found)

    def test_the_console_at_a_terminal_maps_readline_at_its_first_prompt(self):
        if shutil.which("tmux") is None:
            raise AssertionError("tmux is not on the PATH")
        work = make_work_dir("terminal")
        report = os.path.join(work, "ld")
        pane = Pane([HOST, "--plugin", PLUGIN], 80,
                    env={"HOME": work, "FSOUND_OUTPUT": "none", "TERM": "screen",
                         "LD_DEBUG": "files", "LD_DEBUG_OUTPUT": report})
        self.addCleanup(pane.close)
        pane.wait_for(lambda: PROMPT in pane.prompt_row(), "the prompt")
        pane.key("C-d")
        pane.wait_for(lambda: pane.state()[3], "the host to leave on Ctrl-D")
        found = mapped_by(read_report(report), HOST_LOADS_WHEN_NEEDED)
        self.assertEqual(found.get("libreadline.so"), {("dynamically loaded", "layout-host")},
                         found)
        self.assertEqual(found.get("libtinfo.so"), {("needed", "libreadline.so.8")}, found)


if __name__ == "__main__":
    unittest.main()


class LackingLibraryTests(AudioCase):
    """Each library the stand-in loads for a format, replaced by one without
    its functions: the files that need it are refused by the host's check,
    which names the library, and the others still load and play."""

    @classmethod
    def setUpClass(cls):
        require_plugin(cls)
        wav = Fixtures.notes(seconds=1, rate=44100)
        cls.files = {"wav": wav}
        for extension, command in [("flac", ["sox", wav]), ("mp3", ["sox", wav]),
                                   ("ogg", ["sox", wav]), ("opus", ["opusenc", "--quiet", wav])]:
            if shutil.which(command[0]) is None:
                continue
            path = wav[:-len(".wav")] + "." + extension
            if not os.path.exists(path):
                subprocess.run(command + [path], check=True, capture_output=True)
            cls.files[extension] = path

    def test_a_format_whose_library_cannot_be_loaded_is_refused_and_the_others_play(self):
        # (library missing, the formats that need it); libsndfile reads
        # FLAC, and libsndfile itself needs libmpg123. libsoxr is needed by
        # none of them: every rate goes through the stand-in's own converter.
        # The host's check names the library the file needs: libsndfile
        # for FLAC also when it is libsndfile's own libmpg123 that is missing.
        cases = [("sndfile", {"flac": "libsndfile.so.1"}),
                 ("mpg123", {"mp3": "libmpg123.so.0", "flac": "libsndfile.so.1"}),
                 ("vorbisfile", {"ogg": "libvorbisfile.so.3"}),
                 ("opusfile", {"opus": "libopusfile.so.0"}), ("soxr", {})]
        for library, refused in cases:
            for extension, path in sorted(self.files.items()):
                with self.subTest(library=library, file=extension):
                    work = make_work_dir("without-%s-%s" % (library, extension))
                    env = dict(without_library(library), FSOUND_FORMATS="all")
                    run = run_host(work, ["load " + path, "wait 200", "quit"], output="none",
                                   extra_env=env)
                    if extension in refused:
                        self.assertEqual(run.status, 1, run.describe())
                        self.assertEqual(run.error_lines, [
                            "layout-host: line 1: load: %s: needs %s, which cannot be loaded "
                            "(it or a library it needs is not installed)"
                            % (path, refused[extension])], run.describe())
                    else:
                        self.assertEqual(run.status, 0, run.describe())
                        self.assertEqual(run.error_lines, [], run.describe())

    def test_without_libsoxr_every_rate_plays(self):
        # A file at another rate than the mix's, and a rate set by the
        # order: each plays its notes at its speed, and its time runs.
        if shutil.which("sox") is None:
            self.skipTest("sox is not installed")
        wav22050 = Fixtures.notes(seconds=2, rate=22050)
        ogg8000 = Fixtures.notes(seconds=2, rate=8000)[:-len(".wav")] + ".ogg"
        if not os.path.exists(ogg8000):
            subprocess.run(["sox", Fixtures.notes(seconds=2, rate=8000), ogg8000], check=True,
                           capture_output=True)
        wav44100 = Fixtures.notes(seconds=2, rate=44100)
        for path, orders, speed in [(wav22050, [], 1.0), (ogg8000, [], 1.0),
                                    (wav44100, ["freq 30000"], 30000 / 44100)]:
            with self.subTest(file=os.path.basename(path), orders=orders):
                work = make_work_dir("no-soxr")
                run = run_host(work, ["load " + path] + orders + ["wait 1000", "time", "quit"],
                               extra_env=without_library("soxr"))
                self.assertRun(run)
                self.assertEqual(run.error_lines, [], run.describe())
                self.assertEqual(len(run.times), 1, run.describe())
                self.assertAlmostEqual(run.times[0], 500 * speed, delta=2, msg=run.describe())
                self.assertFileSecond(run, 100, 900, 0, speed)
