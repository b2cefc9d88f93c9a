// Real-time playback: the pacing thread (WAV and `none` outputs), the decode
// worker, and the device callback through SDL's dummy audio driver, with the
// host thread calling in while they run.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/sound/sound_test_support.h"

using fixtures::Tone;
using fixtures::ToneAmplitude;
using fixtures::ZeroCrossingHz;

namespace {

using Clock = std::chrono::steady_clock;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class RealTimeTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("FSOUND_CLOCK"); }
  void TearDown() override {
    FSOUND_Close();
    unsetenv("SDL_AUDIODRIVER");
  }
  FSOUND_STREAM* Open(const std::vector<char>& bytes) {
    blocks_.push_back(bytes);
    return FSOUND_Stream_Open(blocks_.back().data(), kMemoryMode, 0,
                              static_cast<int>(blocks_.back().size()));
  }
  // Waits until the stream time reaches `ms`, for at most `limitMs` of wall time.
  static bool WaitForTime(FSOUND_STREAM* s, int ms, int limitMs) {
    auto end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (Clock::now() < end) {
      if (FSOUND_Stream_GetTime(s) >= ms) return true;
      SleepMs(5);
    }
    return false;
  }
  std::list<std::vector<char>> blocks_;
};

// Outputs that real time drives: each must play a stream through in about
// its own duration, with pause holding the time.
class RealTimeOutputTest : public RealTimeTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    RealTimeTest::SetUp();
    std::string output = GetParam();
    if (output == "device") setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (output == "wav") output = "wav:" + TestOutputPath(".wav");
    setenv("FSOUND_OUTPUT", output.c_str(), 1);
  }
};

TEST_P(RealTimeOutputTest, TimePassesAndPauseHoldsIt) {
  ASSERT_EQ(FSOUND_Init(kMixRate, kChannelCount, 0), 1) << FSOUND_GetError();
  EXPECT_EQ(FSOUND_Standin_ManualClock(), 0);
  EXPECT_EQ(FSOUND_Standin_AdvanceClock(100), 0);
  FSOUND_Stream_SetBufferSize(200);
  FSOUND_STREAM* s = Open(fixtures::Encode(Tone(440, 0.6, 0.5), fixtures::kFlac));
  ASSERT_NE(s, nullptr);
  auto start = Clock::now();
  int ch = FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 0);
  ASSERT_GE(ch, 0);
  ASSERT_TRUE(WaitForTime(s, 150, 3000)) << "time did not pass";
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // Heard no faster than real time (allowing one device buffer ahead).
  EXPECT_LE(FSOUND_Stream_GetTime(s), elapsed.count() + 100);

  FSOUND_SetPaused(ch, 1);
  // The time runs on for what is still in the output (its latency, 160 ms
  // by default in real time) and for a mix already under way, then holds.
  SleepMs(160 + 60);
  int held = FSOUND_Stream_GetTime(s);
  SleepMs(150);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), held);
  FSOUND_SetPaused(ch, 0);
  ASSERT_TRUE(WaitForTime(s, 600, 3000));
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 600) << "ended at its length";
  FSOUND_Stream_Stop(s);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 600) << "a stop leaves the time where it was";
}

INSTANTIATE_TEST_SUITE_P(Outputs, RealTimeOutputTest, ::testing::Values("none", "wav", "device"));

TEST_F(RealTimeTest, WavOutputGrowsInRealTimeWithWhatPlays) {
  std::string path = TestOutputPath(".wav");
  setenv("FSOUND_OUTPUT", ("wav:" + path).c_str(), 1);
  ASSERT_EQ(FSOUND_Init(kMixRate, kChannelCount, 0), 1);
  FSOUND_STREAM* s = Open(fixtures::Encode(Tone(1000, 2.0, 0.5), fixtures::kWav));
  ASSERT_NE(s, nullptr);
  FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 0);
  ASSERT_TRUE(WaitForTime(s, 300, 3000));
  // Readable while it grows.
  bool ok = false;
  fixtures::Output out = fixtures::ReadWav(path, &ok);
  ASSERT_TRUE(ok);
  ASSERT_GE(out.Frames(), FramesIn(250));
  int64_t end = out.Frames();
  EXPECT_NEAR(ZeroCrossingHz(out.left, end - FramesIn(200), end, kMixRate), 1000, 5);
  EXPECT_NEAR(ToneAmplitude(out.left, end - FramesIn(200), end, 1000, kMixRate), 0.5, 0.01);
  FSOUND_Close();
  out = fixtures::ReadWav(path, &ok);
  EXPECT_TRUE(ok);
  EXPECT_GE(out.Frames(), end);
}

// SDL's disk driver stands for a sound card: it writes what the device
// callback mixes, in real time, as raw 16-bit stereo.
// Seeks while the output thread mixes: each seek's first blocks are decoded
// before it takes effect, so no mix ever falls between and plays silence
// (Opus, whose seeks decode the most before their target).
TEST_F(RealTimeTest, SeeksWhilePlayingLeaveNoGap) {
  std::string path = TestOutputPath(".wav");
  setenv("FSOUND_OUTPUT", ("wav:" + path).c_str(), 1);
  ASSERT_EQ(FSOUND_Init(kMixRate, kChannelCount, 0), 1);
  FSOUND_Stream_SetBufferSize(1000);
  FSOUND_STREAM* s = Open(fixtures::Encode(Tone(440, 4.0, 0.5, 48000), fixtures::kOpus));
  ASSERT_NE(s, nullptr) << FSOUND_GetError();
  ASSERT_GE(FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 0), 0);
  SleepMs(300);
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(FSOUND_Stream_SetTime(s, 200 + (i * 1237) % 3000), 1);
    SleepMs(20);
  }
  SleepMs(400);  // through the output's latency
  bool ok = false;
  const fixtures::Output out = fixtures::ReadWav(path, &ok);
  ASSERT_TRUE(ok);
  const int64_t first = fixtures::FirstAbove(out.left, 0, 0.1);
  ASSERT_GE(first, 0) << "nothing was heard";
  // Where the fades of a seek cross, the tone dips for a fraction of a
  // millisecond; a gap is milliseconds of silence.
  int64_t quiet = 0, longest = 0;
  for (int64_t i = first; i < out.Frames(); ++i) {
    quiet = std::abs(out.left[static_cast<size_t>(i)]) < 100 ? quiet + 1 : 0;
    longest = std::max(longest, quiet);
  }
  EXPECT_LT(longest, FramesIn(2)) << "a gap of " << longest << " frames";
}

TEST_F(RealTimeTest, DeviceCallbackPlaysTheStream) {
  std::string raw = TestOutputPath(".raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
  setenv("FSOUND_OUTPUT", "device", 1);
  ASSERT_EQ(FSOUND_Init(kMixRate, kChannelCount, 0), 1) << FSOUND_GetError();
  FSOUND_STREAM* s = Open(fixtures::Encode(Tone(750, 2.0, 0.5), fixtures::kFlac));
  ASSERT_NE(s, nullptr);
  int ch = FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 0);
  FSOUND_SetVolume(ch, 128);
  ASSERT_TRUE(WaitForTime(s, 400, 5000));
  FSOUND_Close();
  unsetenv("SDL_DISKAUDIOFILE");

  FILE* f = fopen(raw.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<int16_t> frames(2 * static_cast<size_t>(FramesIn(2000)));
  size_t got = fread(frames.data(), 4, frames.size() / 2, f);
  fclose(f);
  ASSERT_GE(got, static_cast<size_t>(FramesIn(300)));
  std::vector<int16_t> left(got), right(got);
  for (size_t i = 0; i < got; ++i) {
    left[i] = frames[2 * i];
    right[i] = frames[2 * i + 1];
  }
  // The tone is somewhere in there: find its start, measure after it.
  int64_t start = fixtures::FirstAbove(left, 0, 0.05);
  ASSERT_GE(start, 0);
  const int64_t b = start + FramesIn(20), e = start + FramesIn(250);
  EXPECT_NEAR(ZeroCrossingHz(left, b, e, kMixRate), 750, 3);
  EXPECT_NEAR(ToneAmplitude(left, b, e, 750, kMixRate), 0.5 * 128 / 255, 0.01);
  EXPECT_EQ(left, right);
}

TEST_F(RealTimeTest, DeviceIsAvailableThroughTheDummyDriver) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("FSOUND_OUTPUT", "device", 1);
  EXPECT_EQ(FSOUND_Standin_DeviceAvailable(), 1);
  ASSERT_EQ(FSOUND_Init(kMixRate, kChannelCount, 0), 1);
  EXPECT_EQ(FSOUND_Standin_DeviceAvailable(), 1) << "also while it is in use";
}

TEST_F(RealTimeTest, ManualClockWithADeviceQueuesExactlyWhatTheClockAdvances) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("FSOUND_OUTPUT", "device", 1);
  setenv("FSOUND_CLOCK", "manual", 1);
  ASSERT_EQ(FSOUND_Init(kMixRate, kChannelCount, 0), 1);
  FSOUND_STREAM* s = Open(fixtures::Encode(Tone(440, 1.0, 0.5), fixtures::kWav));
  ASSERT_NE(s, nullptr);
  FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 0);
  SleepMs(50);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 0) << "no time passes by itself";
  EXPECT_EQ(FSOUND_Standin_AdvanceClock(250), 1);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 250);
  unsetenv("FSOUND_CLOCK");
}

// The host thread keeps changing what plays while the mixer and the decode
// worker run; the sanitizers watch for what goes wrong.
TEST_F(RealTimeTest, HostCallsAreSafeWhileTheMixerRuns) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("FSOUND_OUTPUT", "device", 1);
  ASSERT_EQ(FSOUND_Init(kMixRate, 4, 0), 1);
  FSOUND_Stream_SetBufferSize(100);
  std::vector<char> wav = fixtures::Encode(Tone(440, 0.5, 0.5), fixtures::kWav);
  std::vector<char> flac = fixtures::Encode(Tone(660, 0.5, 0.5), fixtures::kFlac);
  std::vector<FSOUND_STREAM*> open;
  auto end = Clock::now() + std::chrono::milliseconds(600);
  for (int i = 0; Clock::now() < end; ++i) {
    if (open.size() < 6) {
      FSOUND_STREAM* s = Open(i % 2 ? wav : flac);
      ASSERT_NE(s, nullptr);
      open.push_back(s);
    }
    FSOUND_STREAM* s = open[static_cast<size_t>(i) % open.size()];
    int ch = FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 0);
    if (ch >= 0) {
      FSOUND_SetFrequency(ch, 20000 + (i * 7919) % 60000);
      FSOUND_SetVolume(ch, i % 256);
      FSOUND_SetPaused(ch, i % 3 == 0);
    }
    FSOUND_Stream_SetTime(s, (i * 37) % 500);
    if (i % 5 == 0) FSOUND_Stream_Stop(s);
    if (i % 11 == 0) {
      FSOUND_Stream_Close(s);
      open.erase(open.begin() + static_cast<long>(static_cast<size_t>(i) % open.size()));
    }
    EXPECT_LE(FSOUND_Stream_GetTime(open.empty() ? s : open[0]), 500);
    SleepMs(1);
  }
}

}  // namespace
