// What the library plays: measured from its output, never compared with
// output of the same code.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/sound/sound_test_support.h"

using fixtures::Click;
using fixtures::FirstAbove;
using fixtures::Format;
using fixtures::LastAbove;
using fixtures::Peak;
using fixtures::Tone;
using fixtures::ToneAmplitude;
using fixtures::ToneSequence;
using fixtures::ZeroCrossingHz;

namespace {

// ---- every format plays as recorded ----

struct FormatCase {
  const Format* format;
  int fileRate;
  double frequencyTolerance;  // Hz
  double amplitudeTolerance;  // of 0.5
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.format->name << " at " << c.fileRate;
}

class FormatPlaybackTest : public ManualClockTest,
                           public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatPlaybackTest, MonoToneIsHeardOnBothSidesAtItsPitchAndLevel) {
  const FormatCase& c = GetParam();
  FSOUND_STREAM* s = OpenSignal(Tone(440, 1.0, 0.5, c.fileRate), *c.format);
  ASSERT_NE(s, nullptr) << c.format->name << ": error " << FSOUND_GetError();
  EXPECT_NEAR(FSOUND_Stream_GetLengthMs(s), 1000, c.format->lossless ? 0 : 80);
  Play(s);
  Advance(500);
  EXPECT_NEAR(FSOUND_Stream_GetTime(s), 500, 30);

  fixtures::Output out = Heard();
  ASSERT_EQ(out.Frames(), FramesIn(500));
  // A window clear of any encoder delay at the start.
  const int64_t begin = FramesIn(100), end = FramesIn(400);
  EXPECT_NEAR(ZeroCrossingHz(out.left, begin, end, kMixRate), 440, c.frequencyTolerance);
  EXPECT_NEAR(ToneAmplitude(out.left, begin, end, 440, kMixRate), 0.5, c.amplitudeTolerance);
  EXPECT_NEAR(ToneAmplitude(out.right, begin, end, 440, kMixRate), 0.5, c.amplitudeTolerance);
  EXPECT_EQ(out.left, out.right) << "a mono file plays the same on both sides";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FormatPlaybackTest,
    ::testing::Values(FormatCase{&fixtures::kWav, 44100, 0.5, 0.005},
                      FormatCase{&fixtures::kFlac, 44100, 0.5, 0.005},
                      FormatCase{&fixtures::kAiff, 44100, 0.5, 0.005},
                      // Played at its own rate, so resampled to the mixing rate.
                      FormatCase{&fixtures::kWav, 22050, 0.5, 0.01},
                      FormatCase{&fixtures::kOgg, 44100, 1.0, 0.05},
                      FormatCase{&fixtures::kMp3, 44100, 1.0, 0.05},
                      FormatCase{&fixtures::kOpus, 48000, 1.0, 0.05}),
    [](const ::testing::TestParamInfo<FormatCase>& p) {
      return std::string(p.param.format->name) + "_" + std::to_string(p.param.fileRate);
    });

using PlaybackTest = ManualClockTest;

TEST_F(PlaybackTest, StereoFileKeepsItsSides) {
  FSOUND_STREAM* s =
      OpenSignal(fixtures::Stereo(Tone(440, 0.5, 0.4), Tone(1000, 0.5, 0.4)), fixtures::kWav);
  ASSERT_NE(s, nullptr);
  Play(s);
  Advance(400);
  fixtures::Output out = Heard();
  const int64_t b = FramesIn(50), e = FramesIn(350);
  EXPECT_NEAR(ToneAmplitude(out.left, b, e, 440, kMixRate), 0.4, 0.005);
  EXPECT_LT(ToneAmplitude(out.left, b, e, 1000, kMixRate), 0.005);
  EXPECT_NEAR(ToneAmplitude(out.right, b, e, 1000, kMixRate), 0.4, 0.005);
  EXPECT_LT(ToneAmplitude(out.right, b, e, 440, kMixRate), 0.005);
}

TEST_F(PlaybackTest, FileOfFourChannelsPlaysItsFirstTwo) {
  fixtures::Signal four;
  four.channels = 4;
  const double hz[4] = {440, 1000, 2000, 3000};
  const int frames = FramesIn(300);
  four.samples.resize(static_cast<size_t>(4 * frames));
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < 4; ++c)
      four.samples[static_cast<size_t>(4 * i + c)] =
          static_cast<float>(0.2 * std::sin(2 * M_PI * hz[c] * i / kMixRate));
  FSOUND_STREAM* s = OpenSignal(four);
  ASSERT_NE(s, nullptr);
  Play(s);
  Advance(300);
  fixtures::Output out = Heard();
  const int64_t b = FramesIn(20), e = FramesIn(280);
  EXPECT_NEAR(ToneAmplitude(out.left, b, e, 440, kMixRate), 0.2, 0.005);
  EXPECT_NEAR(ToneAmplitude(out.right, b, e, 1000, kMixRate), 0.2, 0.005);
  for (double other : {2000.0, 3000.0}) {
    EXPECT_LT(ToneAmplitude(out.left, b, e, other, kMixRate), 0.005);
    EXPECT_LT(ToneAmplitude(out.right, b, e, other, kMixRate), 0.005);
  }
}

// ---- seeking is sample-accurate for lossless formats ----

struct SeekCase {
  const Format* format;
  int playBeforeMs;  // played before the seek
  int seekMs;
};

void PrintTo(const SeekCase& c, std::ostream* os) {
  *os << c.format->name << ", " << c.playBeforeMs << " ms played, to " << c.seekMs << " ms";
}

class SeekTest : public ManualClockTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SeekTest, ClickIsHeardWhereTheSeekPutsIt) {
  const SeekCase& c = GetParam();
  const int64_t clickAt = 60000;  // frame of the click in the file
  FSOUND_STREAM* s = OpenSignal(Click(2.0, clickAt, 0.8), *c.format);
  ASSERT_NE(s, nullptr);
  Play(s);
  Advance(c.playBeforeMs);
  ASSERT_EQ(FSOUND_Stream_SetTime(s, c.seekMs), 1);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), c.seekMs);
  Advance(1500);

  fixtures::Output out = Heard();
  // The seek lands on the first frame at or after the requested time.
  const int64_t seekFrame = (static_cast<int64_t>(c.seekMs) * kMixRate + 999) / 1000;
  const int64_t expected = FramesIn(c.playBeforeMs) + (clickAt - seekFrame);
  const int64_t seekAt = FramesIn(c.playBeforeMs);
  if (clickAt < seekAt) {
    EXPECT_EQ(FirstAbove(out.left, 0, 0.1), clickAt) << "before the seek";
  }
  EXPECT_EQ(FirstAbove(out.left, seekAt, 0.1), expected);
  EXPECT_EQ(LastAbove(out.left, 0.1), expected) << "heard once after the seek";
  EXPECT_NEAR(out.left[expected] / 32768.0, 0.8 * kFullVolumeGain, 1.0 / 32768);
  EXPECT_EQ(out.right[expected], out.left[expected]);
}

INSTANTIATE_TEST_SUITE_P(
    Seeks, SeekTest,
    ::testing::Values(SeekCase{&fixtures::kWav, 0, 0}, SeekCase{&fixtures::kWav, 0, 500},
                      SeekCase{&fixtures::kWav, 0, 123}, SeekCase{&fixtures::kWav, 200, 1300},
                      SeekCase{&fixtures::kWav, 300, 1},
                      // Backwards, after the click was already heard once.
                      SeekCase{&fixtures::kWav, 1400, 1000}, SeekCase{&fixtures::kFlac, 0, 123},
                      SeekCase{&fixtures::kFlac, 200, 1300}, SeekCase{&fixtures::kFlac, 1400, 1000},
                      SeekCase{&fixtures::kAiff, 100, 777}),
    [](const ::testing::TestParamInfo<SeekCase>& p) {
      return std::string(p.param.format->name) + "_after" + std::to_string(p.param.playBeforeMs) +
             "_to" + std::to_string(p.param.seekMs);
    });

// Lossy formats seek close enough that the right part of the file follows.
class LossySeekTest : public ManualClockTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(LossySeekTest, SeekLandsInTheRightToneOfASequence) {
  const FormatCase& c = GetParam();
  const std::vector<double> tones = {300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200};
  FSOUND_STREAM* s = OpenSignal(ToneSequence(tones, 0.2, 0.5, c.fileRate), *c.format);
  ASSERT_NE(s, nullptr) << FSOUND_GetError();
  Play(s);
  Advance(100);
  for (int segment : {7, 2, 5}) {
    const int64_t at = Heard().Frames();
    FSOUND_Stream_SetTime(s, segment * 200 + 50);
    EXPECT_EQ(FSOUND_Stream_GetTime(s), segment * 200 + 50);
    Advance(120);
    EXPECT_NEAR(FSOUND_Stream_GetTime(s), segment * 200 + 170, 2);
    EXPECT_NEAR(ZeroCrossingHz(Heard().left, at + FramesIn(10), at + FramesIn(110), kMixRate),
                tones[static_cast<size_t>(segment)], 10)
        << "after a seek to segment " << segment;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, LossySeekTest,
                         ::testing::Values(FormatCase{&fixtures::kOgg, 44100, 0, 0},
                                           FormatCase{&fixtures::kMp3, 44100, 0, 0},
                                           FormatCase{&fixtures::kOpus, 48000, 0, 0}),
                         [](const ::testing::TestParamInfo<FormatCase>& p) {
                           return std::string(p.param.format->name);
                         });

TEST_F(PlaybackTest, SeekLeavesTheFirstOutputAfterItFromTheNewPlace) {
  // Distinct tones every 100 ms; a seek to 450 ms must be followed at once
  // by the fifth tone, with nothing of the old place in between.
  FSOUND_STREAM* s = OpenSignal(ToneSequence({300, 500, 700, 900, 1100, 1300}, 0.1, 0.5));
  ASSERT_NE(s, nullptr);
  Play(s);
  Advance(50);
  FSOUND_Stream_SetTime(s, 420);
  Advance(80);
  fixtures::Output out = Heard();
  EXPECT_NEAR(ZeroCrossingHz(out.left, FramesIn(50), FramesIn(130), kMixRate), 1100, 15);
}

TEST_F(PlaybackTest, SetTimeIsClampedToTheStream) {
  FSOUND_STREAM* s = OpenSignal(Tone(440, 0.3, 0.5));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(FSOUND_Stream_GetLengthMs(s), 300);
  // A time outside the stream is refused, before a play and during one.
  for (int outside : {-100, -1, 300, 5000}) {
    EXPECT_EQ(FSOUND_Stream_SetTime(s, outside), 0) << outside;
    EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM) << outside;
    EXPECT_EQ(FSOUND_Stream_GetTime(s), 0) << outside;
  }
  EXPECT_EQ(FSOUND_Stream_SetTime(s, 299), 1) << "the last millisecond is in the stream";
  ASSERT_EQ(FSOUND_Stream_SetTime(s, 0), 1);
  const int ch = Play(s);
  Advance(100);
  for (int outside : {-100, 300, 5000}) EXPECT_EQ(FSOUND_Stream_SetTime(s, outside), 0) << outside;
  Advance(100);
  // Playback went on where it was.
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 200);
  EXPECT_NEAR(Peak(Heard().left, FramesIn(100), FramesIn(200)), 0.5 * kFullVolumeGain, 0.01);
  EXPECT_EQ(FSOUND_GetPaused(ch), 0) << "its channel still plays";
}

// ---- frequency ----

struct RateCase {
  int hertz;       // channel frequency for a 44100 Hz file
  double heardHz;  // pitch of a 1000 Hz tone at that rate
  int durationMs;  // time it takes to play 500 ms of the file
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.hertz << " Hz"; }

class FrequencyTest : public ManualClockTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(FrequencyTest, PlaybackRateScalesPitchAndDuration) {
  const RateCase& c = GetParam();
  FSOUND_STREAM* s = OpenSignal(Tone(1000, 0.5, 0.5));
  ASSERT_NE(s, nullptr);
  int ch = Play(s);
  ASSERT_EQ(FSOUND_SetFrequency(ch, c.hertz), 1);
  // Most of the way through, the stream still plays, at the stream time
  // that the playback rate gives.
  const int partMs = c.durationMs * 9 / 10;
  Advance(partMs);
  EXPECT_NEAR(FSOUND_Stream_GetTime(s), static_cast<double>(partMs) * c.hertz / kMixRate, 5);
  Advance(c.durationMs - partMs + 100);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 500) << "ended at its length";

  fixtures::Output out = Heard();
  EXPECT_NEAR(ZeroCrossingHz(out.left, FramesIn(20), FramesIn(partMs), kMixRate), c.heardHz,
              c.heardHz * 0.005);
  EXPECT_NEAR(static_cast<double>(LastAbove(out.left, 0.05)),
              static_cast<double>(FramesIn(c.durationMs)), static_cast<double>(FramesIn(5)));
  EXPECT_NEAR(ToneAmplitude(out.left, FramesIn(20), FramesIn(partMs), c.heardHz, kMixRate), 0.5,
              0.02);
}

INSTANTIATE_TEST_SUITE_P(Rates, FrequencyTest,
                         ::testing::Values(RateCase{22050, 500, 1000},  // an octave lower
                                           RateCase{88200, 2000, 250},  // an octave higher
                                           RateCase{33075, 750, 667}),
                         [](const ::testing::TestParamInfo<RateCase>& p) {
                           return std::to_string(p.param.hertz) + "Hz";
                         });

TEST_F(PlaybackTest, FrequencyBackToTheFileRatePlaysAsRecorded) {
  FSOUND_STREAM* s = OpenSignal(Tone(1000, 1.0, 0.5));
  ASSERT_NE(s, nullptr);
  int ch = Play(s);
  FSOUND_SetFrequency(ch, 22050);
  Advance(200);
  FSOUND_SetFrequency(ch, 44100);
  Advance(300);
  fixtures::Output out = Heard();
  EXPECT_NEAR(ZeroCrossingHz(out.left, FramesIn(20), FramesIn(180), kMixRate), 500, 3);
  EXPECT_NEAR(ZeroCrossingHz(out.left, FramesIn(220), FramesIn(500), kMixRate), 1000, 3);
  EXPECT_NEAR(FSOUND_Stream_GetTime(s), 400, 2);
}

// A change of rate while playing hands the old conversion over to the new
// one (or, at the mixing rate, to the frames themselves) without a click
// or a gap: a 200 Hz tone keeps its level and never steps between two
// samples by more than the tone at the higher of the two pitches does.
struct RateChangeCase {
  int fromHz, toHz;
};

void PrintTo(const RateChangeCase& c, std::ostream* os) { *os << c.fromHz << " to " << c.toHz; }

class RateChangeTest : public ManualClockTest,
                       public ::testing::WithParamInterface<RateChangeCase> {};

TEST_P(RateChangeTest, ChangesOfRateWhilePlayingAreSmooth) {
  const RateChangeCase& c = GetParam();
  constexpr double kToneHz = 200, kAmplitude = 0.5;
  FSOUND_STREAM* s = OpenSignal(Tone(kToneHz, 2.0, kAmplitude));
  ASSERT_NE(s, nullptr);
  int ch = Play(s);
  FSOUND_SetFrequency(ch, c.fromHz);
  Advance(150);
  FSOUND_SetFrequency(ch, c.toHz);
  Advance(150);
  FSOUND_SetFrequency(ch, c.fromHz);  // and back again
  Advance(150);
  const fixtures::Output out = Heard();
  const double highest = kToneHz * std::max(c.fromHz, c.toHz) / 44100.0;
  // The largest step of the tone at that pitch, at full volume, in 16-bit steps.
  const double step = 2 * M_PI * highest / kMixRate * kAmplitude * 32768 * 1.15 + 4;
  double worst = 0;
  for (int64_t i = FramesIn(20); i < FramesIn(440); ++i)
    worst = std::max(worst, std::fabs(static_cast<double>(out.left[i]) - out.left[i - 1]));
  EXPECT_LT(worst, step);
  // No gap: every stretch of one of the slower tone's periods reaches its level.
  const int64_t period =
      FramesIn(1) * 1000 / static_cast<int64_t>(kToneHz * std::min(c.fromHz, c.toHz) / 44100.0) + 1;
  for (int64_t at = FramesIn(20); at + period < FramesIn(440); at += period / 2)
    ASSERT_GT(Peak(out.left, at, at + period), kAmplitude * 0.9) << "at frame " << at;
  // Back at the file's rate the time is what the rates give.
  const double expectedMs = 150.0 * (2 * c.fromHz + c.toHz) / 44100.0;
  EXPECT_NEAR(FSOUND_Stream_GetTime(s), expectedMs, 3);
}

INSTANTIATE_TEST_SUITE_P(Changes, RateChangeTest,
                         ::testing::Values(RateChangeCase{44100, 48000},  // onto the resampler
                                           RateChangeCase{48000, 44100},  // back to direct play
                                           RateChangeCase{30000, 60000},  // between two ratios
                                           RateChangeCase{44100, 11025}),
                         [](const ::testing::TestParamInfo<RateChangeCase>& p) {
                           return std::to_string(p.param.fromHz) + "To" +
                                  std::to_string(p.param.toHz);
                         });

// ---- volume ----

struct VolumeCase {
  int volume;
  double gain;
};

void PrintTo(const VolumeCase& c, std::ostream* os) { *os << "volume " << c.volume; }

class VolumeTest : public ManualClockTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(VolumeTest, VolumeIsLinearAndClamped) {
  FSOUND_STREAM* s = OpenSignal(Tone(440, 0.5, 0.8));
  ASSERT_NE(s, nullptr);
  int ch = Play(s);
  ASSERT_EQ(FSOUND_SetVolume(ch, GetParam().volume), 1);
  Advance(400);
  fixtures::Output out = Heard();
  const double expected = 0.8 * GetParam().gain;
  EXPECT_NEAR(ToneAmplitude(out.left, FramesIn(50), FramesIn(350), 440, kMixRate), expected, 0.002);
  EXPECT_NEAR(Peak(out.right, FramesIn(50), FramesIn(350)), expected, 0.002);
}

INSTANTIATE_TEST_SUITE_P(Volumes, VolumeTest,
                         ::testing::Values(VolumeCase{255, 255 / 256.0},
                                           VolumeCase{128, 128 / 256.0}, VolumeCase{64, 64 / 256.0},
                                           VolumeCase{0, 0.0}, VolumeCase{1000, 255 / 256.0},
                                           VolumeCase{-20, 0.0}),
                         [](const ::testing::TestParamInfo<VolumeCase>& p) {
                           int v = p.param.volume;
                           return v < 0 ? "minus" + std::to_string(-v) : std::to_string(v);
                         });

// At rest (no volume ramp, no ramp-in) every sample heard is the decoded
// sample times volume / 256 (a mono file's on both sides, a file of more
// channels by its first two), rounded to the nearest step: exactly what the
// gains give once a ramp has ended.
struct AtRestCase {
  int channels;
  int volume;
};

void PrintTo(const AtRestCase& c, std::ostream* os) {
  *os << c.channels << " channels, volume " << c.volume;
}

class AtRestTest : public ManualClockTest, public ::testing::WithParamInterface<AtRestCase> {};

TEST_P(AtRestTest, EverySampleIsTheDecodedOneTimesTheGain) {
  const AtRestCase& c = GetParam();
  const fixtures::Signal left = Tone(440, 0.5, 0.8), right = Tone(661, 0.5, 0.7);
  fixtures::Signal played = c.channels == 1 ? left : fixtures::Stereo(left, right);
  if (c.channels == 3) {  // a third channel, which the mix leaves out
    const fixtures::Signal third = Tone(1500, 0.5, 0.9);
    played.channels = 3;
    played.samples.clear();
    for (int64_t i = 0; i < left.Frames(); ++i)
      played.samples.insert(played.samples.end(),
                            {left.samples[i], right.samples[i], third.samples[i]});
  }
  // The 16-bit steps the file holds, read back as libsndfile writes them.
  const std::string stepsPath = wavPath_ + ".steps.wav";
  {
    const std::vector<char> bytes = fixtures::Encode(fixtures::Stereo(left, right), fixtures::kWav);
    std::ofstream(stepsPath, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  bool ok = false;
  const fixtures::Output steps = fixtures::ReadWav(stepsPath, &ok);
  std::remove(stepsPath.c_str());
  ASSERT_TRUE(ok);

  FSOUND_STREAM* s = OpenSignal(played);
  ASSERT_NE(s, nullptr);
  const int ch = Play(s);
  ASSERT_EQ(FSOUND_SetVolume(ch, c.volume), 1);
  Advance(400);
  const fixtures::Output out = Heard();
  const float gain = static_cast<float>(c.volume) / 256.0f;
  auto expected = [gain](int16_t step) {
    const float heard = (static_cast<float>(step) / 32768.0f) * gain;
    return static_cast<int16_t>(
        std::lrint(std::min(std::max(heard * 32768.0f, -32768.0f), 32767.0f)));
  };
  for (int64_t i = FramesIn(20); i < FramesIn(400); ++i) {
    const size_t at = static_cast<size_t>(i);
    ASSERT_EQ(out.left[at], expected(steps.left[at])) << "left, frame " << i;
    ASSERT_EQ(out.right[at], expected(c.channels == 1 ? steps.left[at] : steps.right[at]))
        << "right, frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Gains, AtRestTest,
                         ::testing::Values(AtRestCase{1, 255}, AtRestCase{2, 255},
                                           AtRestCase{2, 100}, AtRestCase{3, 37}),
                         [](const ::testing::TestParamInfo<AtRestCase>& p) {
                           return std::to_string(p.param.channels) + "Channels" +
                                  std::to_string(p.param.volume);
                         });

TEST_F(PlaybackTest, Volume128HalvesTheAmplitude) {
  FSOUND_STREAM* s = OpenSignal(Tone(440, 1.0, 0.8));
  ASSERT_NE(s, nullptr);
  int ch = Play(s);
  Advance(300);
  FSOUND_SetVolume(ch, 128);
  Advance(300);
  fixtures::Output out = Heard();
  double full = ToneAmplitude(out.left, FramesIn(20), FramesIn(280), 440, kMixRate);
  double half = ToneAmplitude(out.left, FramesIn(320), FramesIn(580), 440, kMixRate);
  EXPECT_NEAR(half / full, 0.5, 0.01);
}

// ---- pause, stop, restart, end ----

TEST_F(PlaybackTest, PauseHoldsOutputAndTimeAndResumesWhereItStopped) {
  FSOUND_STREAM* s = OpenSignal(ToneSequence({300, 500, 700, 900, 1100}, 0.1, 0.5));
  ASSERT_NE(s, nullptr);
  int ch = Play(s);
  Advance(150);
  ASSERT_EQ(FSOUND_SetPaused(ch, 1), 1);
  EXPECT_EQ(FSOUND_GetPaused(ch), 1);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 150);
  Advance(300);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 150);
  ASSERT_EQ(FSOUND_SetPaused(ch, 0), 1);
  EXPECT_EQ(FSOUND_GetPaused(ch), 0);
  Advance(150);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 300);

  fixtures::Output out = Heard();
  EXPECT_EQ(Peak(out.left, FramesIn(150), FramesIn(450)), 0.0) << "silence while paused";
  // After the pause: the rest of the second tone, then the third.
  EXPECT_NEAR(ZeroCrossingHz(out.left, FramesIn(455), FramesIn(495), kMixRate), 500, 15);
  EXPECT_NEAR(ZeroCrossingHz(out.left, FramesIn(505), FramesIn(595), kMixRate), 700, 10);
}

TEST_F(PlaybackTest, StartPausedPlaysNothingUntilResumed) {
  FSOUND_STREAM* s = OpenSignal(Tone(440, 0.5, 0.5));
  ASSERT_NE(s, nullptr);
  int ch = FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 1);
  ASSERT_GE(ch, 0);
  EXPECT_EQ(FSOUND_GetPaused(ch), 1);
  Advance(100);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 0);
  FSOUND_SetPaused(ch, 0);
  Advance(100);
  fixtures::Output out = Heard();
  EXPECT_EQ(Peak(out.left, 0, FramesIn(100)), 0.0);
  EXPECT_NEAR(Peak(out.left, FramesIn(100), FramesIn(200)), 0.5, 0.01);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 100);
}

TEST_F(PlaybackTest, StopSilencesAndRewindsAndPlayStartsFromTheBeginning) {
  FSOUND_STREAM* s = OpenSignal(ToneSequence({300, 600, 900, 1200}, 0.1, 0.5));
  ASSERT_NE(s, nullptr);
  Play(s);
  Advance(250);
  ASSERT_EQ(FSOUND_Stream_Stop(s), 1);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 250) << "the time stays where it stopped";
  Advance(100);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 250);
  Play(s);
  Advance(150);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 150);

  fixtures::Output out = Heard();
  EXPECT_EQ(Peak(out.left, FramesIn(250), FramesIn(350)), 0.0) << "silence while stopped";
  EXPECT_NEAR(ZeroCrossingHz(out.left, FramesIn(355), FramesIn(445), kMixRate), 300, 10);
  EXPECT_NEAR(ZeroCrossingHz(out.left, FramesIn(455), FramesIn(495), kMixRate), 600, 20);
}

TEST_F(PlaybackTest, RestartAfterSetTimeZeroMovesToANewChannel) {
  // What the plugin does on a restart: time to 0, play on a free channel.
  FSOUND_STREAM* s = OpenSignal(ToneSequence({300, 600, 900, 1200}, 0.1, 0.5));
  ASSERT_NE(s, nullptr);
  int first = Play(s);
  FSOUND_SetVolume(first, 128);
  Advance(250);
  FSOUND_Stream_SetTime(s, 0);
  int second = Play(s);
  EXPECT_EQ(second, first) << "a playing stream keeps its channel and handle";
  Advance(150);
  fixtures::Output out = Heard();
  EXPECT_NEAR(ZeroCrossingHz(out.left, FramesIn(255), FramesIn(345), kMixRate), 300, 10);
  // Heard once, at the volume set before the restart.
  EXPECT_NEAR(Peak(out.left, FramesIn(255), FramesIn(400)), 0.25, 0.01);
  FSOUND_SetVolume(first, 0);
  Advance(50);
  EXPECT_LT(Peak(Heard().left, FramesIn(410), FramesIn(450)), 0.001);
}

TEST_F(PlaybackTest, EndOfStreamStopsTheChannelWithTheTimeAtTheLength) {
  // A click on the very last frame: it is heard, and nothing after it.
  const int64_t frames = FramesIn(300);
  FSOUND_STREAM* s = OpenSignal(Click(0.3, frames - 1, 0.7));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(FSOUND_Stream_GetLengthMs(s), 300);
  int ch = Play(s);
  Advance(500);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 300);
  Advance(100);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 300);
  fixtures::Output out = Heard();
  EXPECT_EQ(FirstAbove(out.left, 0, 0.1), frames - 1);
  EXPECT_EQ(LastAbove(out.left, 0.1), frames - 1);

  // Its handle is dead; playing it again starts over, with a new handle.
  EXPECT_EQ(FSOUND_GetPaused(ch), 0);
  EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM);
  const int again = Play(s);
  EXPECT_GT(again, ch);
  Advance(400);
  EXPECT_EQ(FirstAbove(Heard().left, FramesIn(600), 0.1), FramesIn(600) + frames - 1);
}

// ---- channels ----

TEST_F(PlaybackTest, TwoStreamsOnTwoChannelsMix) {
  FSOUND_STREAM* a = OpenSignal(Tone(440, 1.0, 0.3));
  FSOUND_STREAM* b = OpenSignal(Tone(1000, 1.0, 0.3));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  int ca = Play(a);
  int cb = Play(b);
  EXPECT_NE(ca, cb);
  Advance(500);
  fixtures::Output out = Heard();
  const int64_t begin = FramesIn(50), end = FramesIn(450);
  EXPECT_NEAR(ToneAmplitude(out.left, begin, end, 440, kMixRate), 0.3, 0.005);
  EXPECT_NEAR(ToneAmplitude(out.left, begin, end, 1000, kMixRate), 0.3, 0.005);
  EXPECT_GT(Peak(out.left, begin, end), 0.5) << "the two add up";
  EXPECT_EQ(FSOUND_Stream_GetTime(a), 500);
  EXPECT_EQ(FSOUND_Stream_GetTime(b), 500);
}

TEST_F(PlaybackTest, ClicksOfTwoStreamsLandAtTheirOwnFrames) {
  FSOUND_STREAM* a = OpenSignal(Click(0.5, 1000, 0.4));
  FSOUND_STREAM* b = OpenSignal(Click(0.5, 2500, 0.3));
  Play(a);
  Play(b);
  Advance(100);
  fixtures::Output out = Heard();
  EXPECT_NEAR(out.left[1000] / 32768.0, 0.4 * kFullVolumeGain, 1e-4);
  EXPECT_NEAR(out.left[2500] / 32768.0, 0.3 * kFullVolumeGain, 1e-4);
  EXPECT_EQ(FirstAbove(out.left, 1001, 0.01), 2500);
}

TEST_F(PlaybackTest, OverloadedMixClipsInsteadOfWrapping) {
  std::vector<FSOUND_STREAM*> streams;
  for (int i = 0; i < 4; ++i) streams.push_back(OpenSignal(Tone(100, 0.2, 0.9)));
  for (FSOUND_STREAM* s : streams) Play(s);
  Advance(100);
  fixtures::Output out = Heard();
  // A quarter period in, the sum is 3.6 and must clip at full scale.
  EXPECT_EQ(out.left[FramesIn(2) + 100], 32767);
  for (int64_t i = 1; i < FramesIn(5); ++i)
    ASSERT_GE(out.left[i], 0) << "a wrapped sample at frame " << i;
}

TEST_F(PlaybackTest, FreeChannelsRunOutAndExplicitChannelsAreUsed) {
  std::vector<FSOUND_STREAM*> streams;
  for (int i = 0; i <= kChannelCount; ++i) streams.push_back(OpenSignal(Tone(440, 0.2, 0.1)));
  // Every play hands out a new handle, counting up from 4096.
  std::vector<int> handles;
  for (int i = 0; i < kChannelCount; ++i)
    handles.push_back(FSOUND_Stream_PlayEx(FSOUND_FREE, streams[i], nullptr, 0));
  for (int i = 0; i < kChannelCount; ++i) EXPECT_EQ(handles[i], handles[0] + i);
  EXPECT_GE(handles[0], 4096);
  EXPECT_EQ(FSOUND_Stream_PlayEx(FSOUND_FREE, streams[kChannelCount], nullptr, 0), -1);
  EXPECT_EQ(FSOUND_GetError(), QV_FSERR_CHANNEL_ALLOC);
  // Closing one frees its channel.
  FSOUND_Stream_Close(streams[3]);
  const int last = FSOUND_Stream_PlayEx(FSOUND_FREE, streams[kChannelCount], nullptr, 0);
  EXPECT_EQ(last, handles.back() + 1);
  EXPECT_EQ(FSOUND_GetPaused(handles[3]), 0) << "the closed stream's handle is dead";
  EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM);
  // A named channel (by number) is taken from the stream that played there,
  // whose handle dies; that stream plays again on a free channel.
  FSOUND_Stream_Stop(streams[0]);
  const int taken = FSOUND_Stream_PlayEx(5, streams[0], nullptr, 0);
  EXPECT_EQ(taken, last + 1);
  EXPECT_EQ(FSOUND_SetVolume(handles[5], 10), 0);
  EXPECT_GT(FSOUND_Stream_PlayEx(FSOUND_FREE, streams[5], nullptr, 0), taken);
  // Channels that do not exist, and numbers that no play handed out.
  for (int bad : {kChannelCount, -2, 1 << 30}) {
    EXPECT_EQ(FSOUND_Stream_PlayEx(bad, streams[1], nullptr, 0), -1) << bad;
    EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM);
    EXPECT_EQ(FSOUND_SetPaused(bad, 1), 0);
    EXPECT_EQ(FSOUND_GetPaused(bad), 0);
    EXPECT_EQ(FSOUND_SetVolume(bad, 10), 0);
    EXPECT_EQ(FSOUND_SetFrequency(bad, 22050), 0);
  }
}

TEST_F(PlaybackTest, ClosingAPlayingStreamSilencesIt) {
  FSOUND_STREAM* s = OpenSignal(Tone(440, 1.0, 0.5));
  Play(s);
  Advance(100);
  ASSERT_EQ(FSOUND_Stream_Close(s), 1);
  Advance(100);
  EXPECT_EQ(Peak(Heard().left, FramesIn(100), FramesIn(200)), 0.0);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 0);
  EXPECT_EQ(FSOUND_GetError(), QV_FSERR_INVALID_PARAM) << "a closed handle is refused";
}

}  // namespace
