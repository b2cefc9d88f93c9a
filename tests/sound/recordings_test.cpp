// Recordings that others made, from Debian packages of sounds, and copies
// of some of them encoded here with Debian's encoders (MP3, FLAC, AIFF,
// Opus): each file is played whole and after seeks to several points (with
// plays and seeks before them) through the library as the plugin uses it,
// and held against libsndfile's decode of the same file from its first
// frame. Sample by sample where the format is lossless and the file's rate
// is the mixing rate; by signal-to-noise otherwise.
#include <dirent.h>
#include <mpg123.h>
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/sound/sound_test_support.h"

namespace {

// Signal-to-noise ratios the output must reach against the reference. The
// reference comes from libsndfile's own decoders (the same codec libraries
// underneath), so even lossy files agree closely; through the resampler,
// whose first output after a seek differs from the run-in one, less so.
constexpr double kLossyDirectSnrDb = 60;
constexpr double kResampledSnrDb = 40;
constexpr int kSeekPlayMs = 150;  // played and compared after each seek
constexpr int kRampSkipMs = 6;    // the ramp-in after a seek, not compared

enum class Encoding { None, Mp3, Mp3NoTagAt22050, Flac, Aiff, Opus };

struct CorpusCase {
  const char* name;
  const char* package;  // the Debian package that holds the recordings
  const char* directory;
  const char* suffix;  // files of the directory with this ending
  Encoding encoding;   // as they are, or encoded to this at test time
  int maxFiles;        // the longest ones first; 0: all
  bool lossless;       // the format played is lossless
};

void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.name; }

struct Decoded {
  int rate = 0;
  int channels = 0;
  std::vector<float> samples;  // interleaved
  int64_t Frames() const {
    return channels == 0 ? 0 : static_cast<int64_t>(samples.size()) / channels;
  }
};

// libmpg123's decode of a whole MPEG file, every frame counted (its
// encoder's delay and padding and its Info frame too, as the real library
// counts them).
bool DecodeMpegFromStart(const std::string& path, Decoded* out) {
  mpg123_handle* h = mpg123_new(nullptr, nullptr);
  if (h == nullptr) return false;
  mpg123_param(h, MPG123_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0.0);
  long rate = 0;
  int channels = 0, encoding = 0;
  bool ok = mpg123_open(h, path.c_str()) == MPG123_OK &&
            mpg123_getformat(h, &rate, &channels, &encoding) == MPG123_OK;
  if (ok) {
    mpg123_format_none(h);
    ok = mpg123_format(h, rate, channels, MPG123_ENC_FLOAT_32) == MPG123_OK;
  }
  out->rate = static_cast<int>(rate);
  out->channels = channels;
  std::vector<float> block(4096 * static_cast<size_t>(std::max(channels, 1)));
  while (ok) {
    size_t got = 0;
    const int result = mpg123_read(h, reinterpret_cast<unsigned char*>(block.data()),
                                   block.size() * sizeof(float), &got);
    out->samples.insert(out->samples.end(), block.begin(), block.begin() + got / sizeof(float));
    if (result == MPG123_DONE) break;
    ok = result == MPG123_OK || result == MPG123_NEW_FORMAT;
  }
  mpg123_delete(h);
  return ok;
}

// The reference decode of a whole file from its first frame, without
// seeking: libsndfile's, or libmpg123's for MPEG audio.
bool DecodeFromStart(const std::string& path, Decoded* out) {
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".mp3") == 0)
    return DecodeMpegFromStart(path, out);
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return false;
  out->rate = info.samplerate;
  out->channels = info.channels;
  std::vector<float> block(4096 * static_cast<size_t>(info.channels));
  for (sf_count_t got; (got = sf_readf_float(f, block.data(), 4096)) > 0;)
    out->samples.insert(out->samples.end(), block.begin(), block.begin() + got * info.channels);
  sf_close(f);
  return true;
}

// What the mixer makes of frames [from, from + frames) of the reference at
// full volume: its first two channels (a mono file on both), at the mixing
// rate, as 16-bit left and right. A resampled piece starts the converter
// afresh, as playing from a seek does.
void ExpectedOutput(const Decoded& ref, int64_t from, int64_t frames, std::vector<float>* left,
                    std::vector<float>* right) {
  const int c = ref.channels;
  frames = std::max<int64_t>(0, std::min(frames, ref.Frames() - from));
  // The converter is given what follows the piece too, as the mixer's is,
  // so that the end of the piece is not shaped by an end of input.
  const int64_t inFrames = std::min(frames + 1024, ref.Frames() - from);
  std::vector<float> in(static_cast<size_t>(inFrames) * c);
  std::copy(ref.samples.begin() + from * c, ref.samples.begin() + (from + inFrames) * c,
            in.begin());
  std::vector<float> at = in;
  int64_t outFrames = frames;
  if (ref.rate != kMixRate) {
    const double ratio = static_cast<double>(kMixRate) / ref.rate;
    const int64_t room = static_cast<int64_t>(static_cast<double>(inFrames) * ratio) + 64;
    at.assign(static_cast<size_t>(room) * c, 0.0f);
    // The mixer's converter: libsoxr's counterpart of libsamplerate's
    // SRC_SINC_FASTEST (same passband and stopband).
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_LSR2Q, 0);
    size_t made = 0;
    outFrames =
        soxr_oneshot(1.0, ratio, static_cast<unsigned>(c), in.data(), static_cast<size_t>(inFrames),
                     nullptr, at.data(), static_cast<size_t>(room), &made, nullptr, &quality,
                     nullptr) == nullptr
            ? static_cast<int64_t>(made)
            : 0;
    outFrames =
        std::min(outFrames, static_cast<int64_t>(std::ceil(static_cast<double>(frames) * ratio)));
  }
  left->resize(static_cast<size_t>(outFrames));
  right->resize(static_cast<size_t>(outFrames));
  for (int64_t i = 0; i < outFrames; ++i) {
    // At full volume, as the mixer plays it.
    const float l = at[static_cast<size_t>(i * c)] * kFullVolumeGain;
    const float r = c == 1 ? l : at[static_cast<size_t>(i * c + 1)] * kFullVolumeGain;
    (*left)[static_cast<size_t>(i)] = std::clamp(std::nearbyint(l * 32768.0f), -32768.0f, 32767.0f);
    (*right)[static_cast<size_t>(i)] =
        std::clamp(std::nearbyint(r * 32768.0f), -32768.0f, 32767.0f);
  }
}

// Signal-to-noise of `out` from `at` against `expected` from `skip`, in dB;
// a near-silent reference counts as matched when the error is as quiet.
double SnrDb(const std::vector<float>& expected, int64_t skip, const std::vector<int16_t>& out,
             int64_t at, int64_t count) {
  double signal = 0, noise = 0;
  for (int64_t i = skip; i < count; ++i) {
    const double e = expected[static_cast<size_t>(i)];
    const double d = static_cast<double>(out[static_cast<size_t>(at + i)]) - e;
    signal += e * e;
    noise += d * d;
  }
  const double n = static_cast<double>(std::max<int64_t>(1, count - skip));
  if (noise / n <= 4.0) return 200;  // within two steps of 16 bits throughout
  return 10 * std::log10(std::max(signal, 1.0) / noise);
}

// The first sample in [skip, count) that differs, or -1.
int64_t FirstDifference(const std::vector<float>& expected, int64_t skip,
                        const std::vector<int16_t>& out, int64_t at, int64_t count) {
  for (int64_t i = skip; i < count; ++i)
    if (static_cast<float>(out[static_cast<size_t>(at + i)]) != expected[static_cast<size_t>(i)])
      return i;
  return -1;
}

std::vector<std::string> ListFiles(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        files.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Encodes `source` as the case asks into the test's output folder; the
// path of the file to play, empty when the encoder failed.
std::string Encode(const std::string& source, Encoding encoding, int index) {
  if (encoding == Encoding::None) return source;
  const std::string base = TestOutputPath(("-" + std::to_string(index)).c_str());
  const std::string wav16 = "sox -q " + Quoted(source) + " -b 16 -t wav - ";
  std::string out, command;
  switch (encoding) {
    case Encoding::Mp3:
      out = base + ".mp3";
      command = wav16 + "| lame --quiet - " + Quoted(out);
      break;
    case Encoding::Mp3NoTagAt22050:
      // MPEG-2 Layer III without the encoder's tag: the file does not say
      // how long it is.
      out = base + ".mp3";
      command = "sox -q " + Quoted(source) + " -b 16 -r 22050 -t wav - | lame --quiet -t - " +
                Quoted(out);
      break;
    case Encoding::Flac:
      out = base + ".flac";
      command = "sox -q " + Quoted(source) + " -b 16 " + Quoted(out);
      break;
    case Encoding::Aiff:
      out = base + ".aiff";
      command = "sox -q " + Quoted(source) + " -b 16 " + Quoted(out);
      break;
    case Encoding::Opus:
      out = base + ".opus";
      command = wav16 + "| opusenc --quiet - " + Quoted(out);
      break;
    case Encoding::None:
      break;
  }
  return std::system(command.c_str()) == 0 ? out : std::string();
}

class RecordingTest : public ManualClockTest, public ::testing::WithParamInterface<CorpusCase> {
 protected:
  // Plays `path` whole, then again with seeks, against the reference.
  // Starts the library again with its mix going to a WAV file of its own,
  // so each file's output is read back on its own.
  void NewOutput(int index) {
    FSOUND_Close();
    wavPath_ = TestOutputPath(("-" + std::to_string(index) + "-heard.wav").c_str());
    setenv("FSOUND_OUTPUT", ("wav:" + wavPath_).c_str(), 1);
    ASSERT_EQ(FSOUND_Init(kMixRate, kChannelCount, 0), 1) << "error " << FSOUND_GetError();
    ASSERT_EQ(FSOUND_Stream_SetBufferSize(1000), 1);
  }

  void CheckFile(const std::string& path, bool lossless) {
    SCOPED_TRACE(path);
    Decoded ref;
    ASSERT_TRUE(DecodeFromStart(path, &ref)) << "libsndfile cannot read it";
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    FSOUND_STREAM* s = Open(bytes);
    ASSERT_NE(s, nullptr) << "error " << FSOUND_GetError();
    const int lengthMs = FSOUND_Stream_GetLengthMs(s);
    EXPECT_EQ(lengthMs, static_cast<int>(ref.Frames() * 1000 / ref.rate))
        << ref.Frames() << " frames at " << ref.rate << " Hz";
    const bool exact = lossless && ref.rate == kMixRate;
    const double snrGoal = ref.rate == kMixRate ? kLossyDirectSnrDb : kResampledSnrDb;

    // The whole file from its start.
    int64_t at = Heard().Frames();
    ASSERT_GE(Play(s), 0);
    Advance(lengthMs + 100);
    EXPECT_EQ(FSOUND_Stream_GetTime(s), lengthMs) << "stopped at the end";
    std::vector<float> left, right;
    ExpectedOutput(ref, 0, ref.Frames(), &left, &right);
    fixtures::Output out = Heard();
    const int64_t whole = std::min<int64_t>(static_cast<int64_t>(left.size()), out.Frames() - at);
    ASSERT_GE(whole, static_cast<int64_t>(left.size()) - 2) << "the whole file is heard";
    if (exact) {
      EXPECT_EQ(FirstDifference(left, 0, out.left, at, whole), -1) << "left, whole play";
      EXPECT_EQ(FirstDifference(right, 0, out.right, at, whole), -1) << "right, whole play";
    } else {
      EXPECT_GE(SnrDb(left, 0, out.left, at, whole), snrGoal) << "left, whole play";
      EXPECT_GE(SnrDb(right, 0, out.right, at, whole), snrGoal) << "right, whole play";
    }

    // Again, with seeks forward and back after what was played before.
    ASSERT_GE(Play(s), 0);
    Advance(100);
    for (double fraction : {0.5, 0.9, 0.1, 0.75, 0.3, 0.0}) {
      // A stream that played out is off its channel: play it again.
      if (FSOUND_Stream_GetTime(s) >= lengthMs) {
        ASSERT_GE(Play(s), 0);
      }
      const int ms = static_cast<int>(lengthMs * fraction);
      const int64_t frame = (static_cast<int64_t>(ms) * ref.rate + 999) / 1000;
      ASSERT_EQ(FSOUND_Stream_SetTime(s, ms), 1);
      EXPECT_EQ(FSOUND_Stream_GetTime(s), ms);
      at = Heard().Frames();
      Advance(kSeekPlayMs);
      if (frame >= ref.Frames()) continue;
      // The stream may have played out: compare what it had left.
      const int64_t wantIn = std::min<int64_t>(ref.Frames() - frame,
                                               static_cast<int64_t>(kSeekPlayMs) * ref.rate / 1000);
      ExpectedOutput(ref, frame, wantIn, &left, &right);
      out = Heard();
      const int64_t n = std::min<int64_t>(
          {static_cast<int64_t>(left.size()), out.Frames() - at, FramesIn(kSeekPlayMs)});
      const int64_t skip = FramesIn(kRampSkipMs);
      if (n <= skip + FramesIn(5)) continue;
      if (exact) {
        EXPECT_EQ(FirstDifference(left, skip, out.left, at, n), -1)
            << "left, after a seek to " << ms << " ms";
        EXPECT_EQ(FirstDifference(right, skip, out.right, at, n), -1)
            << "right, after a seek to " << ms << " ms";
      } else {
        EXPECT_GE(SnrDb(left, skip, out.left, at, n), snrGoal)
            << "left, after a seek to " << ms << " ms";
        EXPECT_GE(SnrDb(right, skip, out.right, at, n), snrGoal)
            << "right, after a seek to " << ms << " ms";
      }
    }
    FSOUND_Stream_Close(s);
  }
};

TEST_P(RecordingTest, WholePlayAndSeeksMatchADecodeFromTheStart) {
  const CorpusCase& c = GetParam();
  std::vector<std::string> files = ListFiles(c.directory, c.suffix);
  ASSERT_FALSE(files.empty()) << "no " << c.suffix << " files in " << c.directory
                              << ": install the Debian package " << c.package;
  if (c.maxFiles > 0 && static_cast<int>(files.size()) > c.maxFiles) {
    // The longest files, where seeks have the most to go wrong.
    std::vector<std::pair<int64_t, std::string>> sized;
    for (const std::string& f : files) {
      Decoded d;
      sized.emplace_back(DecodeFromStart(f, &d) ? -d.Frames() : 0, f);
    }
    std::sort(sized.begin(), sized.end());
    files.clear();
    for (int i = 0; i < c.maxFiles; ++i) files.push_back(sized[static_cast<size_t>(i)].second);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = Encode(files[i], c.encoding, static_cast<int>(i));
    ASSERT_FALSE(path.empty()) << "the encoder failed on " << files[i];
    NewOutput(static_cast<int>(i));
    if (HasFatalFailure()) return;
    CheckFile(path, c.lossless);
    if (HasFatalFailure()) return;
  }
}

constexpr const char* kFreedesktop = "/usr/share/sounds/freedesktop/stereo";
constexpr const char* kOxygen = "/usr/share/sounds";
constexpr const char* kEiskalt = "/usr/share/eiskaltdcpp/sounds";
constexpr const char* kSoundIcons = "/usr/share/sounds/sound-icons";
constexpr const char* kYaru = "/usr/share/sounds/Yaru/stereo";

INSTANTIATE_TEST_SUITE_P(
    Corpus, RecordingTest,
    ::testing::Values(
        // As packaged: Ogg Vorbis at 8 000 to 96 000 Hz, mono and stereo;
        // WAV at 8 000 to 44 100 Hz.
        CorpusCase{"FreedesktopVorbis", "sound-theme-freedesktop", kFreedesktop, ".oga",
                   Encoding::None, 0, false},
        CorpusCase{"OxygenVorbis", "oxygen-sounds", kOxygen, ".ogg", Encoding::None, 0, false},
        CorpusCase{"YaruVorbis", "yaru-theme-sound", kYaru, ".oga", Encoding::None, 0, false},
        CorpusCase{"EiskaltdcppWav", "eiskaltdcpp-sounds", kEiskalt, ".wav", Encoding::None, 0,
                   true},
        CorpusCase{"SoundIconsWav", "sound-icons", kSoundIcons, ".wav", Encoding::None, 0, true},
        // Encoded here from the longest of them.
        CorpusCase{"OxygenToMp3", "oxygen-sounds", kOxygen, ".ogg", Encoding::Mp3, 6, false},
        CorpusCase{"FreedesktopToMp3NoTag22050", "sound-theme-freedesktop", kFreedesktop, ".oga",
                   Encoding::Mp3NoTagAt22050, 6, false},
        CorpusCase{"OxygenToFlac", "oxygen-sounds", kOxygen, ".ogg", Encoding::Flac, 6, true},
        CorpusCase{"FreedesktopToFlac", "sound-theme-freedesktop", kFreedesktop, ".oga",
                   Encoding::Flac, 6, true},
        CorpusCase{"EiskaltdcppToAiff", "eiskaltdcpp-sounds", kEiskalt, ".wav", Encoding::Aiff, 0,
                   true},
        CorpusCase{"OxygenToAiff", "oxygen-sounds", kOxygen, ".ogg", Encoding::Aiff, 4, true},
        CorpusCase{"OxygenToOpus", "oxygen-sounds", kOxygen, ".ogg", Encoding::Opus, 6, false},
        CorpusCase{"FreedesktopToOpus", "sound-theme-freedesktop", kFreedesktop, ".oga",
                   Encoding::Opus, 6, false}),
    [](const ::testing::TestParamInfo<CorpusCase>& p) { return std::string(p.param.name); });

}  // namespace

namespace {

// A chained Ogg Opus file whose links differ in channel count (a stereo
// second, then a mono one): it plays to its end on both sides, and no link
// gives more frames than the decode ring has room for.
TEST_F(ManualClockTest, ChainedOpusOfStereoThenMonoPlaysThrough) {
  const std::string base = TestOutputPath("");
  const std::string command =
      "sox -q -n -r 48000 -c 2 -b 16 -t wav - synth 1 sine 440 vol 0.5 | opusenc --quiet - '" +
      base +
      "-a.opus' && sox -q -n -r 48000 -c 1 -b 16 -t wav - synth 1 sine 660 vol 0.5 | opusenc "
      "--quiet - '" +
      base + "-b.opus' && cat '" + base + "-a.opus' '" + base + "-b.opus' > '" + base + "-ab.opus'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(base + "-ab.opus", std::ios::binary);
  FSOUND_STREAM* s = Open(
      std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  ASSERT_NE(s, nullptr) << "error " << FSOUND_GetError();
  EXPECT_EQ(FSOUND_Stream_GetLengthMs(s), 2000);
  Play(s);
  Advance(2200);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 2000);
  const fixtures::Output out = Heard();
  EXPECT_NEAR(fixtures::ToneAmplitude(out.left, FramesIn(200), FramesIn(800), 440, kMixRate), 0.5,
              0.05);
  EXPECT_NEAR(fixtures::ToneAmplitude(out.left, FramesIn(1200), FramesIn(1800), 660, kMixRate), 0.5,
              0.05);
  EXPECT_NEAR(fixtures::ToneAmplitude(out.right, FramesIn(1200), FramesIn(1800), 660, kMixRate),
              0.5, 0.05);
}

}  // namespace
