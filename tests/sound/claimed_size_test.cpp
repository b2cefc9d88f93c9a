// What the stand-in allocates for a stream follows what the file holds, not
// what its header claims: a WAV header may claim the highest rate and 64
// channels over a few bytes of data. The heap the program holds is read
// from AddressSanitizer's allocator before the stream opens and while it
// plays.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/sound/sound_test_support.h"

// AddressSanitizer's allocator interface (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();

namespace {

// A 16-bit PCM WAV file written by hand: a 44-byte header claiming `rate`
// and `channels`, then `frames` frames of silence.
std::vector<char> Wav(uint32_t rate, uint16_t channels, uint32_t frames) {
  std::vector<char> b;
  auto text = [&](const char* four) { b.insert(b.end(), four, four + 4); };
  auto le = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  const uint32_t frameBytes = 2u * channels;
  text("RIFF");
  le(36 + frames * frameBytes, 4);
  text("WAVE");
  text("fmt ");
  le(16, 4);
  le(1, 2);  // PCM
  le(channels, 2);
  le(rate, 4);
  le(rate * frameBytes, 4);
  le(frameBytes, 2);
  le(16, 2);
  text("data");
  le(frames * frameBytes, 4);
  b.resize(b.size() + frames * frameBytes, 0);
  return b;
}

struct Claim {
  const char* name;
  uint32_t rate;
  uint16_t channels;
  uint32_t frames;
  // Bytes the open and play may add to the heap: at most `most`, and at
  // least `least` (a second of float frames where the file holds one).
  size_t most;
  size_t least;
};

void PrintTo(const Claim& c, std::ostream* os) { *os << c.name; }

class ClaimedSizeTest : public ManualClockTest, public ::testing::WithParamInterface<Claim> {};

TEST_P(ClaimedSizeTest, TheHeapFollowsWhatTheFileHolds) {
  const Claim& c = GetParam();
  const std::vector<char> bytes = Wav(c.rate, c.channels, c.frames);
  const size_t before = __sanitizer_get_current_allocated_bytes();
  FSOUND_STREAM* s = Open(bytes);
  ASSERT_NE(s, nullptr) << "error " << FSOUND_GetError();
  Play(s);
  Advance(20);
  const size_t during = __sanitizer_get_current_allocated_bytes();
  EXPECT_LT(during - before, c.most) << "bytes held for a file of " << bytes.size();
  EXPECT_GE(during - before, c.least) << "the decode buffer is not cut short";
  EXPECT_EQ(FSOUND_Stream_Close(s), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, ClaimedSizeTest,
    ::testing::Values(
        // 172 bytes: one frame of 64 channels at 768 kHz (it took 208 MB).
        Claim{"one_frame_of_64_channels_at_768000", 768000, 64, 1, 8u << 20, 0},
        Claim{"ten_frames_of_stereo_at_768000", 768000, 2, 10, 1u << 20, 0},
        // A second of stereo at 44.1 kHz gets the buffer's whole second.
        Claim{"a_second_of_stereo_at_44100", 44100, 2, 44100, 4u << 20, 44100 * 2 * 4}),
    [](const ::testing::TestParamInfo<Claim>& p) { return std::string(p.param.name); });

}  // namespace
