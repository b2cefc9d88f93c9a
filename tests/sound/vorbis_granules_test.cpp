// Ogg Vorbis files whose granule positions (the frame counts the pages
// claim) disagree with what their packets decode to: the stream ends where
// they stop agreeing, so that its length is what plays and a seek lands
// where decoding from the start reaches. The pages are rewritten with their
// checksums made right again (bit by bit), so that only the positions lie.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/sound/ogg_page_bytes.h"
#include "tests/sound/sound_test_support.h"

namespace {

using ogg_page_bytes::At;
using ogg_page_bytes::Bytes;
using ogg_page_bytes::Reseal;

int64_t GranuleAt(const Bytes& b, size_t page) {
  uint64_t g = 0;
  for (int i = 7; i >= 0; --i) g = g << 8 | At(b, page + 6 + i);
  return static_cast<int64_t>(g);
}

void SetGranule(Bytes& b, size_t page, int64_t granule) {
  for (int i = 0; i < 8; ++i)
    b[page + 6 + i] = static_cast<char>(static_cast<uint64_t>(granule) >> (8 * i));
  Reseal(b, page);
}

// Ten seconds of 440 Hz at 44.1 kHz with a little noise over it, so that
// it takes many pages.
Bytes TenSeconds() {
  fixtures::Signal s = fixtures::Tone(440.0, 10.0, 0.5);
  uint32_t seed = 5;
  for (float& v : s.samples) {
    seed = seed * 1103515245u + 12345u;
    v += 0.02f * (static_cast<float>((seed >> 16) & 0x7FFF) / 32768.0f - 0.5f);
  }
  return fixtures::Encode(s, fixtures::kOgg);
}

class VorbisGranulesTest : public ManualClockTest {};

// From the middle page on, every page claims a quarter of its frames (the
// file then claims 5.6 s and decodes to 10).
TEST_F(VorbisGranulesTest, AFileWhosePositionsFallBehindEndsWhereTheyStopAgreeing) {
  Bytes b = TenSeconds();
  const std::vector<size_t> pages = fixtures::OggPages(b);
  ASSERT_GT(pages.size(), 20u);
  const size_t middle = pages.size() / 2;
  const int64_t agreeing = GranuleAt(b, pages[middle - 1]);
  for (size_t i = middle; i < pages.size(); ++i)
    SetGranule(b, pages[i], agreeing + (GranuleAt(b, pages[i]) - agreeing) / 4);
  FSOUND_STREAM* s = Open(b);
  ASSERT_NE(s, nullptr) << "error " << FSOUND_GetError();
  const int lengthMs = FSOUND_Stream_GetLengthMs(s);
  EXPECT_EQ(lengthMs, static_cast<int>(agreeing * 1000 / 44100))
      << "up to the last page that agrees";
  Play(s);
  Advance(lengthMs + 1000);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), lengthMs);
  const fixtures::Output out = Heard();
  EXPECT_NEAR(static_cast<double>(fixtures::LastAbove(out.left, 0.1)),
              static_cast<double>(FramesIn(lengthMs)), 441)
      << "the sound ends with the length";
  // A seek into the second half lands where decoding from the start does.
  const int64_t at = out.Frames();
  ASSERT_EQ(FSOUND_Stream_SetTime(s, lengthMs - 500), 1);
  ASSERT_GE(FSOUND_Stream_PlayEx(FSOUND_FREE, s, nullptr, 0), 0);
  Advance(1000);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), lengthMs);
  const fixtures::Output after = Heard();
  EXPECT_NEAR(fixtures::ZeroCrossingHz(after.left, at + FramesIn(50), at + FramesIn(450), kMixRate),
              440, 2);
  EXPECT_LT(fixtures::Peak(after.left, at + FramesIn(520), after.Frames()), 0.01);
}

// The last page claims 2^62 frames: the stream ends before it, and a seek
// to its end is as quick and exact as in any file.
TEST_F(VorbisGranulesTest, AFileWhoseLastPositionClaimsAnAgeEndsBeforeIt) {
  Bytes b = TenSeconds();
  const std::vector<size_t> pages = fixtures::OggPages(b);
  ASSERT_GT(pages.size(), 3u);
  const int64_t before = GranuleAt(b, pages[pages.size() - 2]);
  SetGranule(b, pages.back(), int64_t{1} << 62);
  FSOUND_STREAM* s = Open(b);
  ASSERT_NE(s, nullptr) << "error " << FSOUND_GetError();
  const int lengthMs = FSOUND_Stream_GetLengthMs(s);
  EXPECT_EQ(lengthMs, static_cast<int>(before * 1000 / 44100));
  ASSERT_EQ(FSOUND_Stream_SetTime(s, lengthMs - 100), 1);
  Play(s);
  Advance(300);
  EXPECT_EQ(FSOUND_Stream_GetTime(s), lengthMs);
}

}  // namespace
