// FLAC files whose header does not give the length they decode to: one an
// encoder wrote to a pipe (its header says 0 frames, unknown) and one cut
// in half (its header still counts the whole); and one whose header is right. The length must be
// what the file decodes to, seeks anywhere in it must land and play, and a restart after them must
// play from the start: libsndfile 1.2.0 refuses every call on a file after one seek has failed,
// which the stand-in must not let reach playback.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/sound/sound_test_support.h"

namespace {

constexpr int kRate = 44100;
constexpr double kSeconds = 6.0;

std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Frames libsndfile decodes from the file at `path`, read from its start.
int64_t DecodedFrames(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return -1;
  std::vector<float> block(4096 * static_cast<size_t>(info.channels));
  int64_t frames = 0;
  for (sf_count_t got; (got = sf_readf_float(f, block.data(), 4096)) > 0;) frames += got;
  sf_close(f);
  return frames;
}

struct FlacCase {
  const char* name;
  // Writes the case's FLAC file at $2 from the WAV file at $1.
  const char* command;
};

void PrintTo(const FlacCase& c, std::ostream* os) { *os << c.name; }

class FlacLengthTest : public ManualClockTest, public ::testing::WithParamInterface<FlacCase> {
 protected:
  // Makes the case's file from six seconds of tone, rising a fifth at
  // each second (so that where a seek lands can be heard), and opens it.
  FSOUND_STREAM* OpenCase() {
    const std::string wav = TestOutputPath(".tones.wav");
    path_ = TestOutputPath(".flac");
    const std::vector<char> tones = fixtures::Encode(
        fixtures::ToneSequence({200, 300, 450, 675, 1012.5, 1518.75}, 1.0, 0.5, kRate),
        fixtures::kWav);
    std::ofstream(wav, std::ios::binary)
        .write(tones.data(), static_cast<std::streamsize>(tones.size()));
    const std::string command =
        std::string("sh -c '") + GetParam().command + "' sh '" + wav + "' '" + path_ + "'";
    if (std::system(command.c_str()) != 0) return nullptr;
    return Open(ReadAll(path_));
  }

  // The pitch heard over the 300 ms after output frame `from`.
  double PitchAfter(int64_t from) {
    const fixtures::Output out = Heard();
    return fixtures::ZeroCrossingHz(out.left, from + FramesIn(30), from + FramesIn(300), kMixRate);
  }

  std::string path_;
};

TEST_P(FlacLengthTest, LengthIsWhatDecodesAndSeeksAndRestartsPlay) {
  FSOUND_STREAM* s = OpenCase();
  ASSERT_NE(s, nullptr) << "error " << FSOUND_GetError();
  const int64_t frames = DecodedFrames(path_);
  ASSERT_GT(frames, kRate) << "the file decodes to more than a second";
  const int lengthMs = FSOUND_Stream_GetLengthMs(s);
  ASSERT_EQ(lengthMs, static_cast<int>(frames * 1000 / kRate));

  Play(s);
  Advance(200);
  // Seeks near the end of the length, into its middle and near its start,
  // each 100 ms into a second of the file, whose tone is then heard.
  const double tones[] = {200, 300, 450, 675, 1012.5, 1518.75};
  for (const int second : {(lengthMs - 450) / 1000, lengthMs / 2000, 0}) {
    const int ms = second * 1000 + 100;
    SCOPED_TRACE("seek to " + std::to_string(ms) + " ms of " + std::to_string(lengthMs));
    const int64_t at = Heard().Frames();
    ASSERT_EQ(FSOUND_Stream_SetTime(s, ms), 1);
    Advance(330);
    EXPECT_NEAR(FSOUND_Stream_GetTime(s), ms + 330, 2);
    EXPECT_NEAR(PitchAfter(at), tones[second], tones[second] * 0.01);
  }

  // Played to its end, then restarted: the start is heard again.
  Advance(lengthMs);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), lengthMs);
  const int64_t at = Heard().Frames();
  ASSERT_EQ(FSOUND_Stream_SetTime(s, 0), 1);
  ASSERT_GE(FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 0), 0) << "error " << FSOUND_GetError();
  Advance(400);
  EXPECT_NEAR(FSOUND_Stream_GetTime(s), 400, 2);
  EXPECT_NEAR(PitchAfter(at), 200, 2) << "the restart plays the start";
}

INSTANTIATE_TEST_SUITE_P(
    Headers, FlacLengthTest,
    ::testing::Values(
        // From input of unknown length to a pipe: the encoder cannot go back
        // to write the count, so the header says 0.
        FlacCase{"written_to_a_pipe",
                 "sox -q \"$1\" -t s16 - | sox -q -t s16 -r 44100 -c 1 - -t flac - | cat > \"$2\""},
        FlacCase{"cut_in_half",
                 "sox -q \"$1\" -t flac \"$2.whole\" && "
                 "head -c $(( $(stat -c %s \"$2.whole\") / 2 )) \"$2.whole\" > \"$2\""},
        // The header right: nothing else may change.
        FlacCase{"whole", "sox -q \"$1\" -t flac \"$2\""}),
    [](const ::testing::TestParamInfo<FlacCase>& p) { return std::string(p.param.name); });

}  // namespace
