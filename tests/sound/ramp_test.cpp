// Volume changes and seeks never click: the gain moves over a few
// milliseconds, and a seek on a playing stream fades the cut-off audio out
// as the new position fades in, so no step from one sample to the next is
// larger than the signal's own.
#include <cmath>
#include <cstdlib>

#include "tests/sound/sound_test_support.h"

namespace {

using fixtures::Peak;
using fixtures::Tone;

constexpr double kAmplitude = 0.9;
// 300.75 cycles by kEventMs: the change comes at a peak of the tone.
constexpr double kToneHz = 1002.5;
constexpr int kEventMs = 300;  // when the volume changes or the seek comes

// The largest change between neighbouring samples in [begin, end).
int MaxStep(const std::vector<int16_t>& x, int64_t begin, int64_t end) {
  int step = 0;
  for (int64_t i = std::max<int64_t>(begin, 1); i < end && i < static_cast<int64_t>(x.size()); ++i)
    step = std::max(step, std::abs(static_cast<int>(x[i]) - static_cast<int>(x[i - 1])));
  return step;
}

struct RampCase {
  const char* name;
  int startVolume;  // set right after the play starts
  int volume;       // set at kEventMs; -1 for a seek instead
  int seekMs;       // with volume -1: where the seek goes
};

void PrintTo(const RampCase& c, std::ostream* os) { *os << c.name; }

class RampTest : public ManualClockTest, public ::testing::WithParamInterface<RampCase> {};

TEST_P(RampTest, NoStepIsLargerThanTheSignalsOwn) {
  const RampCase& c = GetParam();
  FSOUND_STREAM* s = OpenSignal(Tone(kToneHz, 2.0, kAmplitude));
  ASSERT_NE(s, nullptr);
  const int ch = Play(s);
  ASSERT_EQ(FSOUND_SetVolume(ch, c.startVolume), 1);
  Advance(kEventMs);
  if (c.volume >= 0) {
    ASSERT_EQ(FSOUND_SetVolume(ch, c.volume), 1);
  } else {
    ASSERT_EQ(FSOUND_Stream_SetTime(s, c.seekMs), 1);
  }
  Advance(200);
  const fixtures::Output out = Heard();
  const int64_t event = FramesIn(kEventMs);

  // The tone's own largest step at full level; at a lower level it is less.
  const double own = (2 * 3.14159265358979 * kToneHz / kMixRate * kAmplitude * 32768);
  const double before = MaxStep(out.left, FramesIn(100), event);
  EXPECT_LE(before, own * 1.02 * c.startVolume / 255 + 2) << "the level before";
  const double across = MaxStep(out.left, event - FramesIn(1), event + FramesIn(20));
  EXPECT_LE(across, own * 1.1) << "a step as the gain or the position changes";

  // The change is complete a few milliseconds later.
  const int endVolume = c.volume >= 0 ? c.volume : c.startVolume;
  EXPECT_NEAR(Peak(out.left, event + FramesIn(6), event + FramesIn(50)),
              kAmplitude * endVolume / 255, 0.01);
  if (c.volume < 0) {
    EXPECT_NEAR(FSOUND_Stream_GetTime(s), c.seekMs + 200, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RampTest,
    ::testing::Values(RampCase{"VolumeDownTo64", 255, 64, 0}, RampCase{"VolumeToZero", 255, 0, 0},
                      RampCase{"VolumeUpFromZero", 0, 255, 0},
                      RampCase{"VolumeUpFrom64", 64, 200, 0},
                      // Seeks land mid-cycle at other phases, forward and back.
                      RampCase{"SeekForward", 255, -1, 1333}, RampCase{"SeekBack", 255, -1, 101},
                      RampCase{"SeekAtLowVolume", 64, -1, 777}),
    [](const ::testing::TestParamInfo<RampCase>& p) { return std::string(p.param.name); });

// Seeks that follow each other faster than a fade lasts, as scrubbing
// does: the fade of each seek goes on under the next, so no step is larger
// than the signal's own however close they come.
struct ScrubCase {
  const char* name;
  int gapMs;  // between two seeks
};

void PrintTo(const ScrubCase& c, std::ostream* os) { *os << c.name; }

class ScrubTest : public ManualClockTest, public ::testing::WithParamInterface<ScrubCase> {};

TEST_P(ScrubTest, SeeksInQuickSuccessionNeverClick) {
  FSOUND_STREAM* s = OpenSignal(Tone(kToneHz, 3.0, kAmplitude));
  ASSERT_NE(s, nullptr);
  Play(s);
  Advance(100);
  // Targets at other phases of the tone, forward and back.
  const int targets[] = {1333, 101, 777, 2011, 555, 1789, 250, 1400};
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(FSOUND_Stream_SetTime(s, targets[i % 8] + i), 1);
    Advance(GetParam().gapMs);
  }
  Advance(50);
  const fixtures::Output out = Heard();
  const double own = 2 * 3.14159265358979 * kToneHz / kMixRate * kAmplitude * 32768;
  EXPECT_LE(MaxStep(out.left, FramesIn(99), out.Frames()), own * 1.1);
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, ScrubTest,
    ::testing::Values(ScrubCase{"OneMillisecond", 1}, ScrubCase{"TwoMilliseconds", 2},
                      ScrubCase{"ThreeMilliseconds", 3}, ScrubCase{"SixtyTimesASecond", 16}),
    [](const ::testing::TestParamInfo<ScrubCase>& p) { return std::string(p.param.name); });

// At full volume nothing ramps: once a seek has faded in, the samples are
// exactly those that playing through gave at the same place.
TEST_F(ManualClockTest, RampInEndsAtTheExactSamples) {
  FSOUND_STREAM* s = OpenSignal(Tone(441, 1.0, 0.5));
  ASSERT_NE(s, nullptr);
  Play(s);
  Advance(600);
  ASSERT_EQ(FSOUND_Stream_SetTime(s, 500), 1);
  Advance(100);
  const fixtures::Output out = Heard();
  const int64_t seekAt = FramesIn(600), seekFrame = FramesIn(500);
  for (int64_t i = FramesIn(6); i < FramesIn(100); ++i) {
    ASSERT_EQ(out.left[static_cast<size_t>(seekAt + i)],
              out.left[static_cast<size_t>(seekFrame + i)])
        << "frame " << i << " after the seek";
  }
}

}  // namespace
