// Seeking in Ogg Opus streams that end early or mislead about their length
// must return: a seek order comes from the host's thread, which must never
// hang. A watchdog ends the test program with a message when a call does
// not come back, so a hang fails instead of stalling the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "tests/sound/sound_test_support.h"

namespace {

using fixtures::Tone;

class Watchdog {
 public:
  Watchdog(std::string what, int seconds) : what_(std::move(what)) {
    thread_ = std::thread([this, seconds] {
      std::unique_lock<std::mutex> lock(lock_);
      if (!wake_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
        std::fprintf(stderr, "HUNG: %s did not return within %d s\n", what_.c_str(), seconds);
        std::fflush(stderr);
        std::abort();
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::string what_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

constexpr int kWatchdogSeconds = 10;
constexpr int kOpusRate = 48000;

// A second of tone at Opus's rate with its last byte cut off: the last page
// is lost, so the file decodes to less than a second.
std::vector<char> CutOpus() {
  std::vector<char> bytes = fixtures::Encode(Tone(440, 1.0, 0.5, kOpusRate), fixtures::kOpus);
  if (!bytes.empty()) bytes.pop_back();
  return bytes;
}

struct CutSeekCase {
  const char* name;
  int playBeforeMs;  // played before the seek
  // Target in frames of the file; converted to the time that lands on it.
  int64_t targetFrame;  // -1: half the length the stream reports
};

void PrintTo(const CutSeekCase& c, std::ostream* os) { *os << c.name; }

class CutOpusSeekTest : public ManualClockTest,
                        public ::testing::WithParamInterface<CutSeekCase> {};

TEST_P(CutOpusSeekTest, SeekPastTheDecodableEndReturnsAndTheStreamStillPlays) {
  const CutSeekCase& c = GetParam();
  const std::vector<char> bytes = CutOpus();
  ASSERT_FALSE(bytes.empty()) << "libsndfile cannot write Ogg Opus here";
  FSOUND_STREAM* s = Open(bytes);
  ASSERT_NE(s, nullptr) << "error " << FSOUND_GetError();
  const int lengthMs = FSOUND_Stream_GetLengthMs(s);
  // The length is what the cut file decodes to, the lost page not counted.
  ASSERT_GT(lengthMs, 100);
  ASSERT_LT(lengthMs, 1000) << "the lost last page is not counted";
  Play(s);
  Advance(c.playBeforeMs);

  const int64_t frame =
      c.targetFrame < 0 ? static_cast<int64_t>(lengthMs) / 2 * kOpusRate / 1000 : c.targetFrame;
  const int ms = static_cast<int>(frame * 1000 / kOpusRate);
  {
    Watchdog watchdog(
        std::string("FSOUND_Stream_SetTime to ") + std::to_string(ms) + " ms (" + c.name + ")",
        kWatchdogSeconds);
    // A time outside the stream is refused; after the end the time stays
    // at the length.
    const int before = FSOUND_Stream_GetTime(s);
    const bool outside = ms >= lengthMs;
    EXPECT_EQ(FSOUND_Stream_SetTime(s, ms), outside ? 0 : 1);
    EXPECT_EQ(FSOUND_Stream_GetTime(s), outside || before == lengthMs ? before : ms);
    // Playing on from there meets the end of what can be decoded.
    Advance(100);
  }
  const int64_t afterFarSeek = Heard().Frames();

  // The stream is still good: back near its start, the tone plays again.
  {
    Watchdog watchdog(std::string("FSOUND_Stream_SetTime back to 100 ms (") + c.name + ")",
                      kWatchdogSeconds);
    const bool ended = FSOUND_Stream_GetTime(s) == lengthMs;
    ASSERT_EQ(FSOUND_Stream_SetTime(s, 100), 1);
    EXPECT_EQ(FSOUND_Stream_GetTime(s), ended ? lengthMs : 100)
        << "after the end the time stays at the length until the next play";
    ASSERT_GE(FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 0), 0) << "error " << FSOUND_GetError();
    Advance(300);
  }
  ExpectToneHeardAgain(s, afterFarSeek);
}

INSTANTIATE_TEST_SUITE_P(Targets, CutOpusSeekTest,
                         ::testing::Values(
                             // The fault seen first: half the reported length, after it played out.
                             CutSeekCase{"HalfTheLengthAfterTheEnd", 1500, -1},
                             CutSeekCase{"HalfTheLengthWhilePlaying", 100, -1},
                             // The distance left to decode no longer fits 32 bits, or wraps.
                             CutSeekCase{"ThreeBillionFrames", 1500, 3000000000LL},
                             CutSeekCase{"TwoToTheThirtyTwoFrames", 100, 4294967296LL},
                             // Past the end by less: the seek has always returned here.
                             CutSeekCase{"TwoSeconds", 1500, 2 * kOpusRate}),
                         [](const ::testing::TestParamInfo<CutSeekCase>& p) {
                           return std::string(p.param.name);
                         });

// Seeking an Ogg Opus stream by decoding lands on the frame asked for, both
// forward and back: a click is heard where the seek puts it.
struct OpusClickCase {
  int playBeforeMs;
  int seekMs;
};

void PrintTo(const OpusClickCase& c, std::ostream* os) {
  *os << c.playBeforeMs << " ms played, to " << c.seekMs << " ms";
}

class OpusSeekTest : public ManualClockTest, public ::testing::WithParamInterface<OpusClickCase> {};

TEST_P(OpusSeekTest, ClickIsHeardWhereTheSeekPutsIt) {
  const OpusClickCase& c = GetParam();
  const int64_t clickAt = 60000;  // frame of the click in the file, at 48 kHz
  FSOUND_STREAM* s = OpenSignal(fixtures::Click(2.0, clickAt, 0.8, kOpusRate), fixtures::kOpus);
  ASSERT_NE(s, nullptr);
  Play(s);
  Advance(c.playBeforeMs);
  {
    Watchdog watchdog("FSOUND_Stream_SetTime on an intact Ogg Opus stream", kWatchdogSeconds);
    ASSERT_EQ(FSOUND_Stream_SetTime(s, c.seekMs), 1);
  }
  EXPECT_EQ(FSOUND_Stream_GetTime(s), c.seekMs);
  Advance(1500);

  fixtures::Output out = Heard();
  // Where the click is due at the mixing rate, after the seek.
  const int64_t seekFrame = (static_cast<int64_t>(c.seekMs) * kOpusRate + 999) / 1000;
  const int64_t seekAt = FramesIn(c.playBeforeMs);
  const int64_t expected = seekAt + (clickAt - seekFrame) * kMixRate / kOpusRate;
  // The coded click rings a little either side of its peak; find the peak.
  int64_t peakAt = -1;
  int peak = 0;
  for (int64_t i = seekAt; i < out.Frames(); ++i) {
    const int v = std::abs(static_cast<int>(out.left[static_cast<size_t>(i)]));
    if (v > peak) {
      peak = v;
      peakAt = i;
    }
  }
  EXPECT_GT(peak / 32768.0, 0.3) << "the click is heard after the seek";
  EXPECT_NEAR(static_cast<double>(peakAt), static_cast<double>(expected), 2);
}

INSTANTIATE_TEST_SUITE_P(Seeks, OpusSeekTest,
                         ::testing::Values(OpusClickCase{0, 500}, OpusClickCase{200, 1100},
                                           // Just past the ramp-in that starts a moved stream.
                                           OpusClickCase{100, 1244},
                                           // Backwards, after the click was already heard.
                                           OpusClickCase{1500, 1000}, OpusClickCase{1500, 5}),
                         [](const ::testing::TestParamInfo<OpusClickCase>& p) {
                           return "after" + std::to_string(p.param.playBeforeMs) + "_to" +
                                  std::to_string(p.param.seekMs);
                         });

}  // namespace
