// MPEG audio files damaged in the middle: garbage or zeros put in between
// their frames, or written over some of them. The stream plays on past the
// damage to the end, as good players do (it used to end there, at half its
// length), its length counts what plays, and a seek past the damage lands
// where it should.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "standin/sound/decode/decoder.h"
#include "tests/sound/sound_test_support.h"

namespace {

using Bytes = std::vector<char>;

// Six seconds, each of its own tone, so that where the stream is can be heard.
const double kTones[] = {200, 300, 450, 675, 1012.5, 1518.75};

Bytes Garbage(size_t size, unsigned seed) {
  Bytes b(size);
  for (char& c : b) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return b;
}

Bytes InsertAtMiddle(Bytes b, const Bytes& what) {
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2), what.begin(), what.end());
  return b;
}

struct MpegDamage {
  const char* name;
  std::function<Bytes(const Bytes&)> apply;
  size_t lostBytes;  // bytes of frames the damage takes with it
};

void PrintTo(const MpegDamage& d, std::ostream* os) { *os << d.name; }

class DamagedMpegTest : public ManualClockTest, public ::testing::WithParamInterface<MpegDamage> {};

TEST_P(DamagedMpegTest, PlaysOnPastTheDamageToTheEnd) {
  const Bytes intact = fixtures::Encode(
      fixtures::ToneSequence({std::begin(kTones), std::end(kTones)}, 1.0, 0.5), fixtures::kMp3);
  ASSERT_FALSE(intact.empty()) << "libsndfile cannot write MPEG layer III here";
  FSOUND_STREAM* whole = Open(intact);
  ASSERT_NE(whole, nullptr);
  const int intactMs = FSOUND_Stream_GetLengthMs(whole);
  FSOUND_Stream_Close(whole);

  FSOUND_STREAM* s = Open(GetParam().apply(intact));
  ASSERT_NE(s, nullptr) << "error " << FSOUND_GetError();
  const int lengthMs = FSOUND_Stream_GetLengthMs(s);
  // What is lost goes at about the file's mean bit rate (its tones differ
  // in theirs), give or take a frame or two.
  const double lostMs =
      static_cast<double>(GetParam().lostBytes) * intactMs / static_cast<double>(intact.size());
  EXPECT_NEAR(lengthMs, intactMs - lostMs, 60 + lostMs / 4) << "the length counts what plays";

  // Played whole: the last second's tone is heard just before the end.
  Play(s);
  Advance(lengthMs + 200);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), lengthMs);
  const fixtures::Output out = Heard();
  EXPECT_NEAR(fixtures::ZeroCrossingHz(out.left, FramesIn(lengthMs - 700), FramesIn(lengthMs - 200),
                                       kMixRate),
              kTones[5], kTones[5] * 0.01)
      << "the end of the file is heard";

  // A seek into the last second, past the damage, plays its tone.
  const int64_t at = out.Frames();
  const int ms = lengthMs - 700;
  ASSERT_EQ(FSOUND_Stream_SetTime(s, ms), 1);
  ASSERT_GE(FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 0), 0);
  Advance(400);
  EXPECT_NEAR(FSOUND_Stream_GetTime(s), ms + 400, 2);
  const fixtures::Output after = Heard();
  EXPECT_NEAR(fixtures::ZeroCrossingHz(after.left, at + FramesIn(50), at + FramesIn(350), kMixRate),
              kTones[5], kTones[5] * 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedMpegTest,
    ::testing::Values(
        MpegDamage{"ten_kilobytes_of_garbage_inserted",
                   [](const Bytes& b) { return InsertAtMiddle(b, Garbage(10240, 5)); }, 0},
        MpegDamage{"ten_megabytes_of_zeros_inserted",
                   [](const Bytes& b) { return InsertAtMiddle(b, Bytes(10 << 20, 0)); }, 0},
        // Bytes of all ones look most like the start of a frame.
        MpegDamage{"four_kilobytes_of_ones_inserted",
                   [](const Bytes& b) { return InsertAtMiddle(b, Bytes(4096, '\xFF')); }, 0},
        // Written over 4 KB of frames: that much of the audio goes.
        MpegDamage{"four_kilobytes_written_over",
                   [](const Bytes& b) {
                     Bytes d = b;
                     const Bytes g = Garbage(4096, 9);
                     std::copy(g.begin(), g.end(),
                               d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2));
                     return d;
                   },
                   4096}),
    [](const ::testing::TestParamInfo<MpegDamage>& p) { return std::string(p.param.name); });

// Files that start with an MPEG frame header but hold no frame of it (the
// shortest a frame of the header could be is longer than the file): none is
// audio, and opening them prints nothing (libmpg123, when not kept quiet,
// prints "cannot seek!").
TEST(LoneMpegHeader, IsOfNoKnownFormatAndPrintsNothing) {
  const std::vector<std::vector<char>> files = {
      {'\xff', '\xfb', '\x90', 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {'\xff', '\xf3', '\x90', '\x64', 0, 0, 0, 0, 0, 0, 0, 0},
      {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0, '\xff', '\xfb', '\x90', 0, 0, 0},
  };
  for (const std::vector<char>& bytes : files) {
    ::testing::internal::CaptureStderr();
    int error = 0;
    std::unique_ptr<fsound::Decoder> decoder =
        fsound::OpenDecoder(bytes.data(), static_cast<int64_t>(bytes.size()), &error);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(decoder, nullptr);
    EXPECT_EQ(error, QV_FSERR_UNKNOWN_FORMAT);
    EXPECT_EQ(printed, "");
  }
}

}  // namespace
