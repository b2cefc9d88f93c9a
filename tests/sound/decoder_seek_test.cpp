// The decoders below the streams, held to their promise directly: after any
// reads and seeks before it, a seek to frame N makes the next reads give
// exactly (bit for bit) what decoding the file from its start gives at N,
// in every format, at several rates and channel counts; and the length is
// the number of frames that decode gives. Files are encoded at test time
// with Debian's encoders from a signal with noise in it, which keeps every
// codec's state busy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "standin/sound/decode/decoder.h"
#include "tests/sound/sound_test_support.h"

namespace {

struct EncodedCase {
  const char* name;
  const char* extension;
  int rate;
  int channels;
  // Turns the 16-bit WAV at $1 into the case's format at $2.
  const char* command;
  // How far a sample after a seek may lie from the decode from the start:
  // 0 but for MPEG audio and Opus, whose decoders start a seek from state
  // rebuilt by decoding a run-in before the target. What is left of the
  // difference lies in the last bits of a float (seen: 2e-7 at most), some
  // 60 times below one step of 16-bit output.
  float tolerance;
  // Damage done to the encoded file, if any.
  std::vector<char> (*damage)(std::vector<char>) = nullptr;
};

void PrintTo(const EncodedCase& c, std::ostream* os) { *os << c.name; }

std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Four seconds of a chord over pink noise (the same noise every run: sox
// -R), rising in level, so that no two
// stretches of the file are alike.
std::vector<char> MakeFile(const EncodedCase& c) {
  const std::string wav = TestOutputPath(".source.wav");
  const std::string out = TestOutputPath(c.extension);
  const std::string make = "sox -q -R -n -r " + std::to_string(c.rate) + " -c " +
                           std::to_string(c.channels) + " -b 16 '" + wav +
                           "' synth 4 pinknoise synth 4 sine mix 330 synth 4 sine mix 523 "
                           "fade q 0.5 4 0.2 vol 0.6";
  const std::string encode =
      std::string("sh -c '") + c.command + "' sh '" + wav + "' '" + out + "'";
  if (std::system(make.c_str()) != 0 || std::system(encode.c_str()) != 0) return {};
  return c.damage != nullptr ? c.damage(ReadAll(out)) : ReadAll(out);
}

// Bytes put in the middle of a file (between or inside its frames).
std::vector<char> InsertedAtTheMiddle(std::vector<char> bytes, std::vector<char> what) {
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2), what.begin(),
               what.end());
  return bytes;
}
std::vector<char> GarbageInside(std::vector<char> bytes) {
  std::vector<char> garbage(10240);
  uint32_t seed = 3;
  for (char& c : garbage) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return InsertedAtTheMiddle(std::move(bytes), std::move(garbage));
}
std::vector<char> ZerosInside(std::vector<char> bytes) {
  return InsertedAtTheMiddle(std::move(bytes), std::vector<char>(1 << 20, 0));
}

class DecoderSeekTest : public ::testing::TestWithParam<EncodedCase> {
 protected:
  void SetUp() override {
    bytes_ = MakeFile(GetParam());
    ASSERT_FALSE(bytes_.empty()) << "the encoder failed";
    int error = 0;
    std::unique_ptr<fsound::Decoder> d = Open(&error);
    ASSERT_NE(d, nullptr) << "error " << error;
    channels_ = d->Channels();
    ASSERT_EQ(d->Rate(), GetParam().rate);
    // The reference: one decode from the start, in blocks of an odd size.
    std::vector<float> block(977 * static_cast<size_t>(channels_));
    for (int64_t got; (got = d->Read(block.data(), 977)) > 0;)
      reference_.insert(reference_.end(), block.begin(), block.begin() + got * channels_);
    length_ = d->LengthFrames();
  }

  std::unique_ptr<fsound::Decoder> Open(int* error) {
    return fsound::OpenDecoder(bytes_.data(), static_cast<int64_t>(bytes_.size()), error);
  }
  int64_t ReferenceFrames() const { return static_cast<int64_t>(reference_.size()) / channels_; }
  // Reads `frames` at the decoder's position and compares them with the
  // reference from `frame`; the first differing frame, or -1.
  int64_t FirstDifference(fsound::Decoder& d, int64_t frame, int64_t frames) {
    frames = std::min(frames, ReferenceFrames() - frame);
    std::vector<float> got(static_cast<size_t>(frames) * channels_);
    const int64_t n = d.Read(got.data(), frames);
    if (n != frames) return n < 0 ? 0 : n;
    const float tolerance = GetParam().tolerance;
    for (int64_t i = 0; i < frames * channels_; ++i)
      if (std::fabs(got[static_cast<size_t>(i)] -
                    reference_[static_cast<size_t>(frame * channels_ + i)]) > tolerance)
        return i / channels_;
    return -1;
  }

  std::vector<char> bytes_;
  std::vector<float> reference_;
  int channels_ = 0;
  int64_t length_ = 0;
};

TEST_P(DecoderSeekTest, LengthIsWhatTheFileDecodesTo) { EXPECT_EQ(length_, ReferenceFrames()); }

TEST_P(DecoderSeekTest, SeeksLandExactlyAfterEarlierReadsAndSeeks) {
  int error = 0;
  std::unique_ptr<fsound::Decoder> d = Open(&error);
  ASSERT_NE(d, nullptr);
  const int64_t n = ReferenceFrames();
  const int64_t compared = GetParam().rate / 5;  // 200 ms after each seek
  // Forward and back, near the start and the end, after reading on from
  // where the previous seek landed.
  for (int64_t target : {n / 2, n / 2 + 1, 3 * n / 4, n / 10, n - compared, int64_t{0}, int64_t{1},
                         n / 3, n / 3 - 17, 2 * n / 3}) {
    SCOPED_TRACE("seek to frame " + std::to_string(target) + " of " + std::to_string(n));
    ASSERT_TRUE(d->Seek(target));
    EXPECT_EQ(FirstDifference(*d, target, compared), -1);
  }
}

// Each encoder is asked for a file with the case's rate and channel count.
const EncodedCase kCases[] = {
    {"wav_8000_mono", ".wav", 8000, 1, "cp \"$1\" \"$2\"", 0},
    {"aiff_22050_stereo", ".aiff", 22050, 2, "sox -q \"$1\" \"$2\"", 0},
    {"flac_44100_stereo", ".flac", 44100, 2, "sox -q \"$1\" \"$2\"", 0},
    {"flac_96000_six", ".flac", 96000, 6, "sox -q \"$1\" \"$2\"", 0},
    // Headers that do not give the length: 0 frames (written to a pipe from
    // input of unknown length), and the whole count in a file cut in half.
    {"flac_pipe_44100_stereo", ".flac", 44100, 2,
     "sox -q \"$1\" -t s16 - | sox -q -t s16 -r 44100 -c 2 - -t flac - | cat > \"$2\"", 0},
    {"flac_cut_22050_mono", ".flac", 22050, 1,
     "sox -q \"$1\" -t flac \"$2.whole\" && "
     "head -c $(( $(stat -c %s \"$2.whole\") / 2 )) \"$2.whole\" > \"$2\"",
     0},
    {"vorbis_8000_mono", ".ogg", 8000, 1, "sox -q \"$1\" \"$2\"", 0},
    {"vorbis_22050_stereo", ".ogg", 22050, 2, "sox -q \"$1\" \"$2\"", 0},
    {"vorbis_48000_stereo", ".ogg", 48000, 2, "sox -q \"$1\" \"$2\"", 0},
    {"mp3_22050_mono", ".mp3", 22050, 1, "lame --quiet \"$1\" \"$2\"", 5e-7f},
    {"mp3_44100_stereo", ".mp3", 44100, 2, "lame --quiet \"$1\" \"$2\"", 5e-7f},
    {"mp3_16000_notag", ".mp3", 16000, 1, "lame --quiet -t \"$1\" \"$2\"", 5e-7f},
    // The lowest bit rates, where a frame's data reaches furthest back.
    {"mp3_8000_8kbps", ".mp3", 8000, 1, "lame --quiet -b 8 \"$1\" \"$2\"", 5e-7f},
    {"mp3_48000_32kbps", ".mp3", 48000, 2, "lame --quiet -b 32 --resample 48 \"$1\" \"$2\"", 5e-7f},
    // Damage in the middle, which the decoder leaves out.
    {"mp3_44100_stereo_garbage_inside", ".mp3", 44100, 2, "lame --quiet \"$1\" \"$2\"", 5e-7f,
     &GarbageInside},
    {"mp3_22050_mono_zeros_inside", ".mp3", 22050, 1, "lame --quiet \"$1\" \"$2\"", 5e-7f,
     &ZerosInside},
    {"opus_48000_mono", ".opus", 48000, 1, "opusenc --quiet \"$1\" \"$2\"", 5e-7f},
    {"opus_48000_stereo", ".opus", 48000, 2, "opusenc --quiet \"$1\" \"$2\"", 5e-7f},
    // Chained files whose second link differs in rate or channel count from
    // the first (whose rate and channels the case names): that link is
    // converted to the stream's rate, and its seeks land as exactly.
    {"vorbis_chain_22050_stereo_then_mono", ".ogg", 22050, 2,
     "sox -q \"$1\" \"$2.a.ogg\" && sox -q \"$1\" -c 1 \"$2.b.ogg\" && "
     "cat \"$2.a.ogg\" \"$2.b.ogg\" > \"$2\"",
     0},
    {"vorbis_chain_44100_then_16000_mono", ".ogg", 44100, 2,
     "sox -q \"$1\" \"$2.a.ogg\" && sox -q \"$1\" -r 16000 -c 1 \"$2.b.ogg\" && "
     "cat \"$2.a.ogg\" \"$2.b.ogg\" > \"$2\"",
     0},
    {"vorbis_chain_8000_mono_then_48000_stereo", ".ogg", 8000, 1,
     "sox -q \"$1\" \"$2.a.ogg\" && sox -q \"$1\" -r 48000 -c 2 \"$2.b.ogg\" && "
     "cat \"$2.a.ogg\" \"$2.b.ogg\" > \"$2\"",
     0},
    {"opus_chain_mono_then_stereo", ".opus", 48000, 1,
     "opusenc --quiet \"$1\" \"$2.a.opus\" && sox -q \"$1\" -c 2 -t wav - | "
     "opusenc --quiet - \"$2.b.opus\" && cat \"$2.a.opus\" \"$2.b.opus\" > \"$2\"",
     5e-7f},
};

INSTANTIATE_TEST_SUITE_P(Formats, DecoderSeekTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EncodedCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
