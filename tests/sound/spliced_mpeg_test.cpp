// An MPEG audio file made of two files of different sample rates joined
// end to end plays as the first of them: its length is that part's, and a
// seek past it is clamped there instead of reaching frames the decoder
// cannot give in the stream's format (where libmpg123 can overrun its own
// buffers).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/sound/sound_test_support.h"

namespace {

using fixtures::Tone;

constexpr int kFirstRate = 22050;
constexpr int kFirstMs = 500;

// Half a second of tone at 22.05 kHz (MPEG-2 layer III), then half a second
// at 44.1 kHz (MPEG-1 layer III).
std::vector<char> SplicedMpeg() {
  std::vector<char> bytes =
      fixtures::Encode(Tone(440, kFirstMs / 1000.0, 0.5, kFirstRate), fixtures::kMp3);
  const std::vector<char> second = fixtures::Encode(Tone(440, 0.5, 0.5, 44100), fixtures::kMp3);
  if (bytes.empty() || second.empty()) return {};
  bytes.insert(bytes.end(), second.begin(), second.end());
  return bytes;
}

struct SpliceSeekCase {
  const char* name;
  int playBeforeMs;  // played before the seek
  int seekMs;
};

void PrintTo(const SpliceSeekCase& c, std::ostream* os) { *os << c.name; }

class SplicedMpegTest : public ManualClockTest,
                        public ::testing::WithParamInterface<SpliceSeekCase> {};

TEST_P(SplicedMpegTest, PlaysAsItsFirstPartAndSeeksStayInIt) {
  const SpliceSeekCase& c = GetParam();
  const std::vector<char> bytes = SplicedMpeg();
  ASSERT_FALSE(bytes.empty()) << "libsndfile cannot write MPEG layer III here";
  FSOUND_STREAM* s = Open(bytes);
  ASSERT_NE(s, nullptr) << "error " << FSOUND_GetError();
  // Only the first part is counted, its encoder delay and padding included.
  const int lengthMs = FSOUND_Stream_GetLengthMs(s);
  EXPECT_GE(lengthMs, kFirstMs);
  EXPECT_LT(lengthMs, kFirstMs + 150);
  Play(s);
  Advance(c.playBeforeMs);

  // A time outside the stream is refused; after the end the time stays at
  // the length.
  const int before = FSOUND_Stream_GetTime(s);
  const bool outside = c.seekMs >= lengthMs;
  EXPECT_EQ(FSOUND_Stream_SetTime(s, c.seekMs), outside ? 0 : 1);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), outside || before == lengthMs ? before : c.seekMs);
  Advance(200);
  const int64_t afterFarSeek = Heard().Frames();

  // The stream is still good: back near its start, the tone plays again.
  ASSERT_EQ(FSOUND_Stream_SetTime(s, 100), 1);
  ASSERT_GE(FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 0), 0) << "error " << FSOUND_GetError();
  Advance(300);
  ExpectToneHeardAgain(s, afterFarSeek);
}

INSTANTIATE_TEST_SUITE_P(Seeks, SplicedMpegTest,
                         ::testing::Values(
                             // After the decoder has met the second part's first frame.
                             SpliceSeekCase{"IntoTheSecondPartAfterTheEnd", 800, 750},
                             SpliceSeekCase{"PastBothPartsAfterTheEnd", 800, 1500},
                             SpliceSeekCase{"IntoTheSecondPartWhilePlaying", 100, 900},
                             SpliceSeekCase{"JustBeforeTheSplice", 100, 450}),
                         [](const ::testing::TestParamInfo<SpliceSeekCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
