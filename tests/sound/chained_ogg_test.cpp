// Chained Ogg files whose links differ in rate or channel count: each link
// plays at its own pitch and speed, keeps every channel it has, and the
// stream's length is what plays. The links are encoded at test time and
// joined end to end, as a chained file is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/sound/sound_test_support.h"

namespace {

using Bytes = std::vector<char>;

Bytes Join(const Bytes& a, const Bytes& b) {
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

class ChainedOggTest : public ManualClockTest {
 protected:
  // The amplitude of `hz` on one side between two times of the output.
  static double Level(const std::vector<int16_t>& side, int fromMs, int toMs, double hz) {
    return fixtures::ToneAmplitude(side, FramesIn(fromMs), FramesIn(toMs), hz, kMixRate);
  }
};

struct RateCase {
  const char* name;
  const fixtures::Format* format;
  int firstRate;
  int secondRate;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class ChainedRatesTest : public ChainedOggTest, public ::testing::WithParamInterface<RateCase> {};

// Three seconds of 440 Hz at one rate, then three of 660 Hz at another.
TEST_P(ChainedRatesTest, EachLinkPlaysAtItsOwnRate) {
  const RateCase& c = GetParam();
  const Bytes bytes =
      Join(fixtures::Encode(fixtures::Tone(440, 3.0, 0.5, c.firstRate), *c.format),
           fixtures::Encode(fixtures::Tone(660, 3.0, 0.5, c.secondRate), *c.format));
  FSOUND_STREAM* s = Open(bytes);
  ASSERT_NE(s, nullptr) << "error " << FSOUND_GetError();
  EXPECT_NEAR(FSOUND_Stream_GetLengthMs(s), 6000, 1) << "both links, each at its own rate";
  Play(s);
  Advance(6200);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), FSOUND_Stream_GetLengthMs(s));
  const fixtures::Output out = Heard();
  EXPECT_NEAR(fixtures::ZeroCrossingHz(out.left, FramesIn(500), FramesIn(2500), kMixRate), 440, 2);
  EXPECT_NEAR(Level(out.left, 500, 2500, 440), 0.5, 0.05);
  EXPECT_NEAR(fixtures::ZeroCrossingHz(out.left, FramesIn(3500), FramesIn(5500), kMixRate), 660, 2);
  EXPECT_NEAR(Level(out.left, 3500, 5500, 660), 0.5, 0.05);
  EXPECT_LT(fixtures::Peak(out.left, FramesIn(6050), out.Frames()), 0.01)
      << "silence after the end";

  // A seek into the second link lands there, in time and in pitch.
  const int64_t at = out.Frames();
  ASSERT_EQ(FSOUND_Stream_SetTime(s, 4000), 1);
  ASSERT_GE(FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 0), 0);
  Advance(1000);
  EXPECT_NEAR(FSOUND_Stream_GetTime(s), 5000, 2);
  const fixtures::Output after = Heard();
  EXPECT_NEAR(fixtures::ZeroCrossingHz(after.left, at + FramesIn(50), at + FramesIn(950), kMixRate),
              660, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Links, ChainedRatesTest,
    ::testing::Values(RateCase{"vorbis_48000_then_8000", &fixtures::kOgg, 48000, 8000},
                      RateCase{"vorbis_8000_then_48000", &fixtures::kOgg, 8000, 48000},
                      RateCase{"vorbis_44100_then_22050", &fixtures::kOgg, 44100, 22050},
                      // Opus decodes every link at 48 kHz, whatever rate it was made from.
                      RateCase{"opus_48000_then_8000", &fixtures::kOpus, 48000, 8000}),
    [](const ::testing::TestParamInfo<RateCase>& p) { return std::string(p.param.name); });

struct ChannelCase {
  const char* name;
  const fixtures::Format* format;
  int rate;
};

void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

class ChainedChannelsTest : public ChainedOggTest,
                            public ::testing::WithParamInterface<ChannelCase> {};

// A mono link of 440 Hz, then a stereo one of 550 Hz on the left and 770 Hz
// on the right: the mono link plays on both sides, the stereo one keeps its
// right channel.
TEST_P(ChainedChannelsTest, AMonoLinkThenAStereoLinkKeepsTheRightChannel) {
  const ChannelCase& c = GetParam();
  const Bytes bytes = Join(fixtures::Encode(fixtures::Tone(440, 1.0, 0.5, c.rate), *c.format),
                           fixtures::Encode(fixtures::Stereo(fixtures::Tone(550, 1.0, 0.5, c.rate),
                                                             fixtures::Tone(770, 1.0, 0.5, c.rate)),
                                            *c.format));
  FSOUND_STREAM* s = Open(bytes);
  ASSERT_NE(s, nullptr) << "error " << FSOUND_GetError();
  EXPECT_NEAR(FSOUND_Stream_GetLengthMs(s), 2000, 1);
  Play(s);
  Advance(2200);
  const fixtures::Output out = Heard();
  EXPECT_NEAR(Level(out.left, 200, 800, 440), 0.5, 0.05);
  EXPECT_NEAR(Level(out.right, 200, 800, 440), 0.5, 0.05);
  EXPECT_NEAR(Level(out.left, 1200, 1800, 550), 0.5, 0.05);
  EXPECT_LT(Level(out.left, 1200, 1800, 770), 0.02);
  EXPECT_NEAR(Level(out.right, 1200, 1800, 770), 0.5, 0.05) << "the second link's right channel";
  EXPECT_LT(Level(out.right, 1200, 1800, 550), 0.02);
}

INSTANTIATE_TEST_SUITE_P(Links, ChainedChannelsTest,
                         ::testing::Values(ChannelCase{"vorbis", &fixtures::kOgg, 44100},
                                           ChannelCase{"opus", &fixtures::kOpus, 48000}),
                         [](const ::testing::TestParamInfo<ChannelCase>& p) {
                           return std::string(p.param.name);
                         });

// The pages of an Ogg file before its first audio page: its headers alone
// (every page whose granule position is 0).
Bytes HeaderPages(const Bytes& bytes) {
  const std::vector<size_t> pages = fixtures::OggPages(bytes);
  for (size_t offset : pages) {
    int64_t granule = 0;
    for (int i = 7; i >= 0; --i)
      granule = granule << 8 | static_cast<unsigned char>(bytes.at(offset + 6 + i));
    if (granule != 0) return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(offset));
  }
  return bytes;
}

// A link of headers and no audio in the middle of a chain: the links
// before it play (libvorbisfile refuses the whole chain).
TEST_F(ChainedOggTest, AVorbisChainWithAMiddleLinkOfHeadersOnlyPlaysItsFirstLink) {
  const Bytes first = fixtures::Encode(fixtures::Tone(440, 1.0, 0.5, 44100), fixtures::kOgg);
  const Bytes middle =
      HeaderPages(fixtures::Encode(fixtures::Tone(660, 1.0, 0.5, 22050), fixtures::kOgg));
  const Bytes last = fixtures::Encode(fixtures::Tone(880, 1.0, 0.5, 44100), fixtures::kOgg);
  ASSERT_LT(middle.size(), 8192u) << "the middle link holds its headers alone";
  FSOUND_STREAM* s = Open(Join(Join(first, middle), last));
  ASSERT_NE(s, nullptr) << "error " << FSOUND_GetError();
  EXPECT_EQ(FSOUND_Stream_GetLengthMs(s), 1000) << "the first link";
  Play(s);
  Advance(1200);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), 1000);
  const fixtures::Output out = Heard();
  EXPECT_NEAR(fixtures::ZeroCrossingHz(out.left, FramesIn(100), FramesIn(900), kMixRate), 440, 2);
  EXPECT_LT(fixtures::Peak(out.left, FramesIn(1050), out.Frames()), 0.01) << "then silence";
}

}  // namespace
