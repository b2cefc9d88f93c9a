"""The libraries the stand-in sound library loads only when it first needs
them: libsoxr (and the libgomp it brings) for a channel played at another
rate than the mix, libvorbisfile and libopusfile for an Ogg file. A session
that plays a WAV at the mixing rate maps none of them, so the dynamic
linker spends no start-up time on them. What the process loaded is read
from the dynamic linker's own report (LD_DEBUG=files), which names every
library as it is mapped, at start-up or by dlopen."""
import glob
import os
import re
import shutil
import subprocess
import unittest

from e2e_support import Fixtures, make_work_dir, require_plugin, run_host

LOADED_WHEN_NEEDED = ("libsoxr.so", "libgomp.so", "libvorbisfile.so", "libopusfile.so")


class LoadedLibraryTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_plugin(cls)
        cls.wav = Fixtures.notes(seconds=1, rate=44100)

    def loaded(self, script):
        """The libraries of LOADED_WHEN_NEEDED that a run of `script` mapped
        (no output: FSOUND_OUTPUT=none; every format: FSOUND_FORMATS=all)."""
        work = make_work_dir(self.id().split(".")[-1])
        report = os.path.join(work, "ld")
        run = run_host(work, script, output="none",
                       extra_env={"FSOUND_FORMATS": "all", "LD_DEBUG": "files",
                                  "LD_DEBUG_OUTPUT": report})
        self.assertEqual(run.status, 0, run.describe())
        lines = []
        for path in glob.glob(report + ".*"):
            with open(path, errors="replace") as f:
                lines += f.read().splitlines()
        # The report names libfsound as it is loaded: without that the
        # check below would pass for a run that never played.
        self.assertTrue(any("file=" in l and "libfsound.so" in l for l in lines),
                        "the linker's report does not name libfsound:\n%s" % "\n".join(lines[:40]))
        return {name for name in LOADED_WHEN_NEEDED
                if any(re.search(r"file=(\S*/)?" + re.escape(name), l) for l in lines)}

    def ogg(self, extension, command):
        if shutil.which(command[0]) is None:
            self.skipTest("%s is not installed" % command[0])
        path = self.wav[:-len(".wav")] + "." + extension
        if not os.path.exists(path):
            subprocess.run(command + [path], check=True, capture_output=True)
        return path

    def test_a_wav_at_the_mixing_rate_maps_none_of_them(self):
        self.assertEqual(self.loaded(["load " + self.wav, "wait 500", "quit"]), set())

    def test_a_channel_at_another_rate_maps_libsoxr_and_libgomp(self):
        self.assertEqual(self.loaded(["load " + self.wav, "freq 22050", "wait 500", "quit"]),
                         {"libsoxr.so", "libgomp.so"})

    def test_an_ogg_vorbis_file_maps_libvorbisfile(self):
        ogg = self.ogg("ogg", ["sox", self.wav])
        self.assertEqual(self.loaded(["load " + ogg, "wait 500", "quit"]), {"libvorbisfile.so"})

    def test_an_ogg_opus_file_maps_libopusfile(self):
        opus = self.ogg("opus", ["opusenc", "--quiet", self.wav])
        # Opus decodes at 48 kHz, so its channel is also converted to the mix.
        self.assertEqual(self.loaded(["load " + opus, "wait 500", "quit"]),
                         {"libopusfile.so", "libsoxr.so", "libgomp.so"})


if __name__ == "__main__":
    unittest.main()
