// A test fixture that starts the library in manual-clock mode with its mix
// going to a WAV file of the test's own, so that tests can play, let exact
// amounts of time pass and measure what was heard.
#ifndef QV_TESTS_SOUND_SOUND_TEST_SUPPORT_H
#define QV_TESTS_SOUND_SOUND_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include "platform/fsound.h"
#include "platform/fsound_errors.h"
#include "standin/sound/fsound_standin.h"
#include "tests/support/audio_fixtures.h"

constexpr int kMixRate = 44100;
constexpr int kChannelCount = 8;
constexpr unsigned kMemoryMode = FSOUND_LOADMEMORY | FSOUND_MPEGACCURATE | FSOUND_HW2D;

// What full volume (255) makes of a decoded sample: 255/256 of it.
constexpr float kFullVolumeGain = 255.0f / 256.0f;

// Frames of output in `ms` milliseconds at the mixing rate.
constexpr int64_t FramesIn(int64_t ms) { return ms * kMixRate / 1000; }

inline std::string TestOutputDir() {
  std::string dir = ::testing::TempDir() + "fsound-tests-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  return dir;
}

// A file name unique to the running test.
inline std::string TestOutputPath(const char* suffix) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  return TestOutputDir() + "/" + name + suffix;
}

class ManualClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("FSOUND_CLOCK", "manual", 1);
    wavPath_ = TestOutputPath(".wav");
    setenv("FSOUND_OUTPUT", ("wav:" + wavPath_).c_str(), 1);
    ASSERT_EQ(FSOUND_Init(kMixRate, kChannelCount, 0), 1) << "error " << FSOUND_GetError();
    ASSERT_EQ(FSOUND_Stream_SetBufferSize(1000), 1);
  }
  void TearDown() override {
    FSOUND_Close();  // also after a test that closed it itself: then a no-op
  }

  // Opens a stream on a copy of `bytes` that lives as long as the test.
  FSOUND_STREAM* Open(const std::vector<char>& bytes) {
    blocks_.push_back(bytes);
    return FSOUND_Stream_Open(blocks_.back().data(), kMemoryMode, 0,
                              static_cast<int>(blocks_.back().size()));
  }
  FSOUND_STREAM* OpenSignal(const fixtures::Signal& s, const fixtures::Format& f = fixtures::kWav) {
    std::vector<char> bytes = fixtures::Encode(s, f);
    EXPECT_FALSE(bytes.empty()) << "libsndfile could not write " << f.name;
    return Open(bytes);
  }
  // Plays on any free channel, unpaused; returns the channel.
  int Play(FSOUND_STREAM* s) {
    int channel = FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 0);
    EXPECT_GE(channel, 0) << "error " << FSOUND_GetError();
    return channel;
  }
  void Advance(int ms) { ASSERT_EQ(FSOUND_Standin_AdvanceClock(ms), 1); }
  // Everything mixed so far, read back from the WAV file.
  fixtures::Output Heard() {
    bool ok = false;
    fixtures::Output out = fixtures::ReadWav(wavPath_, &ok);
    EXPECT_TRUE(ok) << wavPath_ << " is not a complete 16-bit stereo WAV file";
    EXPECT_EQ(out.rate, kMixRate);
    return out;
  }

  // For a 440 Hz tone at amplitude 0.5 that was sought back to 100 ms and
  // then played for 300 ms from output frame `from`: the stream is at 400 ms
  // and the tone is heard again, at its pitch and level.
  void ExpectToneHeardAgain(FSOUND_STREAM* s, int64_t from) {
    EXPECT_NEAR(FSOUND_Stream_GetTime(s), 400, 2);
    fixtures::Output out = Heard();
    const int64_t b = from + FramesIn(20), e = from + FramesIn(280);
    EXPECT_NEAR(fixtures::ZeroCrossingHz(out.left, b, e, kMixRate), 440, 2);
    EXPECT_NEAR(fixtures::ToneAmplitude(out.left, b, e, 440, kMixRate), 0.5, 0.05);
  }

  std::string wavPath_;
  std::list<std::vector<char>> blocks_;
};

#endif
