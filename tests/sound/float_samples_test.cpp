// Floating-point files may hold samples that are not numbers or are
// infinite; they play as silence (they came out at full scale, -32768, and
// as +-32767 through the resampler). A tone with runs of NaN, +inf and -inf
// in it, in each float format libsndfile writes.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "standin/sound/decode/decoder.h"
#include "tests/sound/sound_test_support.h"

namespace {

constexpr int kRate = kMixRate;  // played as recorded: no resampler
constexpr int64_t kRun = 100;    // frames of each run of bad samples
// Where the runs of NaN, +inf and -inf start.
constexpr int64_t kRuns[] = {10000, 20000, 30000};

fixtures::Signal ToneWithBadSamples() {
  fixtures::Signal s = fixtures::Tone(440, 1.0, 0.5, kRate);
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (int r = 0; r < 3; ++r)
    for (int64_t i = 0; i < kRun; ++i) s.samples[static_cast<size_t>(kRuns[r] + i)] = bad[r];
  return s;
}

const fixtures::Format kFloatWav{"float_wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true};
const fixtures::Format kDoubleWav{"double_wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, true};
const fixtures::Format kFloatAiff{"float_aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, true};

class FloatSamplesTest : public ManualClockTest,
                         public ::testing::WithParamInterface<const fixtures::Format*> {};

TEST_P(FloatSamplesTest, DecodeGivesSilenceForThem) {
  const std::vector<char> bytes = fixtures::Encode(ToneWithBadSamples(), *GetParam());
  ASSERT_FALSE(bytes.empty());
  int error = 0;
  std::unique_ptr<fsound::Decoder> d =
      fsound::OpenDecoder(bytes.data(), static_cast<int64_t>(bytes.size()), &error);
  ASSERT_NE(d, nullptr) << "error " << error;
  std::vector<float> frames(static_cast<size_t>(d->LengthFrames()));
  ASSERT_EQ(d->Read(frames.data(), d->LengthFrames()), d->LengthFrames());
  for (int64_t run : kRuns)
    for (int64_t i = run; i < run + kRun; ++i)
      ASSERT_EQ(frames[static_cast<size_t>(i)], 0.0f) << "frame " << i;
  for (size_t i = 0; i < frames.size(); ++i) ASSERT_LE(std::fabs(frames[i]), 0.5f) << "frame " << i;
}

TEST_P(FloatSamplesTest, PlaybackHearsSilenceThereAndNothingAtFullScale) {
  FSOUND_STREAM* s = OpenSignal(ToneWithBadSamples(), *GetParam());
  ASSERT_NE(s, nullptr) << "error " << FSOUND_GetError();
  Play(s);
  Advance(1100);
  const fixtures::Output out = Heard();
  for (int64_t run : kRuns) {
    EXPECT_EQ(fixtures::Peak(out.left, run, run + kRun), 0.0) << "the run at frame " << run;
    EXPECT_EQ(fixtures::Peak(out.right, run, run + kRun), 0.0) << "the run at frame " << run;
  }
  EXPECT_LE(fixtures::Peak(out.left, 0, out.Frames()), 0.51);

  // At half speed, through the resampler: still nothing near full scale.
  const int64_t at = out.Frames();
  ASSERT_EQ(FSOUND_Stream_SetTime(s, 0), 1);
  const int channel = Play(s);
  ASSERT_EQ(FSOUND_SetFrequency(channel, kRate / 2), 1);
  Advance(2100);
  const fixtures::Output slow = Heard();
  EXPECT_LE(fixtures::Peak(slow.left, at, slow.Frames()), 0.6);
  EXPECT_LE(fixtures::Peak(slow.right, at, slow.Frames()), 0.6);
}

INSTANTIATE_TEST_SUITE_P(Formats, FloatSamplesTest,
                         ::testing::Values(&kFloatWav, &kDoubleWav, &kFloatAiff),
                         [](const ::testing::TestParamInfo<const fixtures::Format*>& p) {
                           return std::string(p.param->name);
                         });

}  // namespace
