"""The libraries the stand-in sound library loads only when it first needs
them: libsoxr (and the libgomp it brings) for a channel played at another
rate than the mix, libvorbisfile and libopusfile for an Ogg file, libmpg123
for MPEG audio, libsndfile (and the codec libraries it brings, libmpg123
among them) for a file that is none of those nor a plain WAV. A session
that plays a WAV at the mixing rate maps none of them, so the dynamic
linker spends no start-up time on them. What the process loaded is read
from the dynamic linker's own report (LD_DEBUG=files), which names every
library as it is mapped, at start-up or by dlopen.

The cases run layout-host with the plugin, and the library alone in a
process of its own (Python's ctypes calling what layout-host calls:
FSOUND_Standin_CheckFile, then open, play and close), where nothing but the
library can have mapped them: layout-host may link some of them itself."""
import glob
import os
import re
import shutil
import subprocess
import sys
import unittest

from e2e_support import SOUND_LIBRARY, Fixtures, make_work_dir, require_plugin, run_host

LOADED_WHEN_NEEDED = ("libsoxr.so", "libgomp.so", "libvorbisfile.so", "libopusfile.so",
                      "libsndfile.so", "libmpg123.so")

# Plays the file at argv[2] with the library at argv[1] for 500 ms of the
# manual clock, as layout-host does: asks FSOUND_Standin_CheckFile first.
PLAY_ALONE = r"""
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
path = sys.argv[2].encode()
reason = ctypes.create_string_buffer(256)
length = ctypes.c_int(0)
if lib.FSOUND_Standin_CheckFile(path, ctypes.byref(length), reason, len(reason)) != 0:
    sys.exit("the check refuses the file: " + reason.value.decode())
lib.FSOUND_Init.restype = ctypes.c_byte
if lib.FSOUND_Init(44100, 8, 0) != 1:
    sys.exit("FSOUND_Init failed")
lib.FSOUND_Stream_Open.restype = ctypes.c_void_p
lib.FSOUND_Stream_Open.argtypes = [ctypes.c_char_p, ctypes.c_uint, ctypes.c_int, ctypes.c_int]
stream = lib.FSOUND_Stream_Open(path, 0, 0, 0)
if not stream:
    sys.exit("FSOUND_Stream_Open failed")
lib.FSOUND_Stream_PlayEx.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_byte]
if lib.FSOUND_Stream_PlayEx(-1, stream, None, 0) < 0:
    sys.exit("FSOUND_Stream_PlayEx failed")
lib.FSOUND_Standin_AdvanceClock(500)
lib.FSOUND_Stream_Close.argtypes = [ctypes.c_void_p]
lib.FSOUND_Stream_Close(stream)
lib.FSOUND_Close()
"""


def mapped_after_the_library(report):
    """The libraries of LOADED_WHEN_NEEDED that the linker's report files
    (one a process, `report`.PID) name as mapped once libfsound was: by it,
    or by what it loaded. Fails when no report names libfsound, since the
    check would then pass for a run that never played."""
    found = set()
    named_the_library = False
    for path in glob.glob(report + ".*"):
        with open(path, errors="replace") as f:
            # The lines of libraries as they are mapped (not the reopening
            # of one that already is).
            lines = [l for l in f.read().splitlines()
                     if re.search(r"\bfile=\S+ \[\d+\];\s+(needed|dynamically loaded) by ", l)]
        after = False
        for line in lines:
            if re.search(r"file=(\S*/)?libfsound\.so", line):
                after = named_the_library = True
            elif after:
                found |= {name for name in LOADED_WHEN_NEEDED
                          if re.search(r"file=(\S*/)?" + re.escape(name), line)}
    assert named_the_library, "the linker's report does not name libfsound"
    return found


class LoadedLibraryTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_plugin(cls)
        cls.wav = Fixtures.notes(seconds=1, rate=44100)

    def loaded(self, script):
        """The libraries of LOADED_WHEN_NEEDED that a run of `script` in
        layout-host mapped once libfsound was loaded (no output:
        FSOUND_OUTPUT=none; every format: FSOUND_FORMATS=all). What
        layout-host maps at its own start is its own, not the library's."""
        work = make_work_dir(self.id().split(".")[-1])
        report = os.path.join(work, "ld")
        run = run_host(work, script, output="none",
                       extra_env={"FSOUND_FORMATS": "all", "LD_DEBUG": "files",
                                  "LD_DEBUG_OUTPUT": report})
        self.assertEqual(run.status, 0, run.describe())
        return mapped_after_the_library(report)

    def loaded_alone(self, path):
        """The libraries of LOADED_WHEN_NEEDED that the library alone, in a
        process of its own, mapped to check and play the file at `path`."""
        work = make_work_dir(self.id().split(".")[-1])
        report = os.path.join(work, "ld")
        env = dict(os.environ, FSOUND_CLOCK="manual", FSOUND_OUTPUT="none", FSOUND_FORMATS="all",
                   LD_DEBUG="files", LD_DEBUG_OUTPUT=report)
        run = subprocess.run([sys.executable, "-c", PLAY_ALONE, SOUND_LIBRARY, path], env=env,
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        return mapped_after_the_library(report)

    def converted(self, extension, command):
        """The 1 s WAV made into `extension` by `command` + [path]."""
        if shutil.which(command[0]) is None:
            self.skipTest("%s is not installed" % command[0])
        path = self.wav[:-len(".wav")] + "." + extension
        if not os.path.exists(path):
            subprocess.run(command + [path], check=True, capture_output=True)
        return path

    def test_a_wav_at_the_mixing_rate_maps_none_of_them(self):
        self.assertEqual(self.loaded(["load " + self.wav, "wait 500", "quit"]), set())

    def test_the_library_needs_none_of_them_when_it_is_loaded(self):
        dynamic = subprocess.run(["readelf", "-d", SOUND_LIBRARY], check=True, capture_output=True,
                                 text=True).stdout
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
        self.assertIn("libc.so.6", needed, dynamic)
        self.assertEqual([n for n in needed if n.startswith(LOADED_WHEN_NEEDED)], [], dynamic)

    def test_the_library_alone_plays_a_wav_without_libsndfile_or_libmpg123(self):
        self.assertEqual(self.loaded_alone(self.wav), set())

    def test_an_mp3_maps_libmpg123_and_not_libsndfile(self):
        mp3 = self.converted("mp3", ["sox", self.wav])
        self.assertEqual(self.loaded_alone(mp3), {"libmpg123.so"})

    def test_a_flac_maps_libsndfile(self):
        # libsndfile brings its codec libraries, libmpg123 among them.
        flac = self.converted("flac", ["sox", self.wav])
        self.assertEqual(self.loaded_alone(flac), {"libsndfile.so", "libmpg123.so"})

    def test_a_channel_at_another_rate_maps_libsoxr_and_libgomp(self):
        self.assertEqual(self.loaded(["load " + self.wav, "freq 22050", "wait 500", "quit"]),
                         {"libsoxr.so", "libgomp.so"})

    def test_an_ogg_vorbis_file_maps_libvorbisfile(self):
        ogg = self.converted("ogg", ["sox", self.wav])
        self.assertEqual(self.loaded(["load " + ogg, "wait 500", "quit"]), {"libvorbisfile.so"})

    def test_an_ogg_opus_file_maps_libopusfile(self):
        opus = self.converted("opus", ["opusenc", "--quiet", self.wav])
        # Opus decodes at 48 kHz, so its channel is also converted to the mix.
        self.assertEqual(self.loaded(["load " + opus, "wait 500", "quit"]),
                         {"libopusfile.so", "libsoxr.so", "libgomp.so"})


if __name__ == "__main__":
    unittest.main()
