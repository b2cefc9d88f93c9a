// Files of 3 to 8 channels give their channels in WAV order in every format,
// so that channels 0 and 1, which the mixer plays on the left and the right,
// are front left and front right whatever the format. Each speaker position
// carries a tone of its own; the file is written as each format lays its
// channels out (WAV and FLAC in WAV order, Ogg Vorbis and Opus in the Vorbis
// order, which Opus's channel mapping family 1 shares), and each decoded
// channel must carry the tone of the WAV position it stands for.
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

constexpr int kRate = 48000;
constexpr double kAmplitude = 0.2;

// The tone of each WAV position: front left, front right, centre, then
// the rest of the layout (the low-frequency channel, fourth from 6
// channels on, gets a low tone).
double ToneOfWavChannel(int channels, int w) {
  static const double kTones[] = {300, 500, 700, 80, 1100, 1300, 1500, 1700};
  if (channels == 5 && w >= 3) return kTones[w + 1];  // FL FR FC BL BR: no LFE
  return kTones[w];
}

// Vorbis channel v of an n-channel frame is WAV channel kVorbisToWav[n][v].
int WavChannelOfVorbis(int channels, int v) {
  static const int kThree[] = {0, 2, 1};
  static const int kFive[] = {0, 2, 1, 3, 4};
  static const int kSix[] = {0, 2, 1, 4, 5, 3};
  static const int kSeven[] = {0, 2, 1, 5, 6, 4, 3};
  static const int kEight[] = {0, 2, 1, 6, 7, 4, 5, 3};
  switch (channels) {
    case 3:
      return kThree[v];
    case 5:
      return kFive[v];
    case 6:
      return kSix[v];
    case 7:
      return kSeven[v];
    case 8:
      return kEight[v];
    default:
      return v;
  }
}

enum class Layout { kWav, kVorbis };

fixtures::Signal Speakers(int channels, Layout layout, double seconds = 1.0) {
  fixtures::Signal s;
  s.rate = kRate;
  s.channels = channels;
  const auto frames = static_cast<size_t>(seconds * kRate);
  s.samples.resize(frames * static_cast<size_t>(channels));
  for (int c = 0; c < channels; ++c) {
    const int w = layout == Layout::kWav ? c : WavChannelOfVorbis(channels, c);
    const fixtures::Signal tone =
        fixtures::Tone(ToneOfWavChannel(channels, w), seconds, kAmplitude, kRate);
    for (size_t i = 0; i < frames; ++i) s.samples[i * channels + c] = tone.samples[i];
  }
  return s;
}

std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// opusenc's own reading of a WAV file of WAV-ordered channels.
std::vector<char> OpusencFromWav(int channels) {
  const std::string wav = TestOutputPath(".speakers.wav");
  const std::string opus = TestOutputPath(".speakers.opus");
  const std::vector<char> bytes =
      fixtures::Encode(Speakers(channels, Layout::kWav), fixtures::kWav);
  std::ofstream(wav, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const std::string command = "opusenc --quiet '" + wav + "' '" + opus + "'";
  if (std::system(command.c_str()) != 0) return {};
  return ReadAll(opus);
}

struct OrderCase {
  const char* name;
  int channels;
  std::vector<char> (*make)(int channels);
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

std::vector<char> Wav(int n) { return fixtures::Encode(Speakers(n, Layout::kWav), fixtures::kWav); }
std::vector<char> Flac(int n) {
  return fixtures::Encode(Speakers(n, Layout::kWav), fixtures::kFlac);
}
std::vector<char> Vorbis(int n) {
  return fixtures::Encode(Speakers(n, Layout::kVorbis), fixtures::kOgg);
}
std::vector<char> Opus(int n) {
  return fixtures::Encode(Speakers(n, Layout::kVorbis), fixtures::kOpus);
}

// The amplitude of `hz` in channel `c` over the middle of the decoded frames.
double Amplitude(const std::vector<float>& frames, int channels, int c, double hz) {
  const size_t n = frames.size() / static_cast<size_t>(channels);
  const size_t begin = n / 5, end = 4 * n / 5;
  double re = 0, im = 0, window = 0;
  for (size_t i = begin; i < end; ++i) {
    const double t = static_cast<double>(i - begin) / static_cast<double>(end - begin - 1);
    const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * t);
    const double w = 2 * M_PI * hz * static_cast<double>(i) / kRate;
    re += frames[i * channels + c] * hann * std::cos(w);
    im -= frames[i * channels + c] * hann * std::sin(w);
    window += hann;
  }
  return 2 * std::sqrt(re * re + im * im) / window;
}

class ChannelOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ChannelOrderTest, EachChannelCarriesItsWavPositionsTone) {
  const int n = GetParam().channels;
  const std::vector<char> bytes = GetParam().make(n);
  ASSERT_FALSE(bytes.empty()) << "the encoder failed";
  int error = 0;
  std::unique_ptr<fsound::Decoder> d =
      fsound::OpenDecoder(bytes.data(), static_cast<int64_t>(bytes.size()), &error);
  ASSERT_NE(d, nullptr) << "error " << error;
  ASSERT_EQ(d->Channels(), n);
  std::vector<float> frames(static_cast<size_t>(d->LengthFrames()) * n);
  ASSERT_EQ(d->Read(frames.data(), d->LengthFrames()), d->LengthFrames());
  for (int c = 0; c < n; ++c) {
    SCOPED_TRACE("channel " + std::to_string(c));
    EXPECT_NEAR(Amplitude(frames, n, c, ToneOfWavChannel(n, c)), kAmplitude, 0.05);
    for (int other = 0; other < n; ++other) {
      if (other == c) continue;
      EXPECT_LT(Amplitude(frames, n, c, ToneOfWavChannel(n, other)), 0.02)
          << "the tone of channel " << other << " is heard here";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ChannelOrderTest,
    ::testing::Values(OrderCase{"wav_8", 8, &Wav}, OrderCase{"flac_8", 8, &Flac},
                      OrderCase{"vorbis_3", 3, &Vorbis}, OrderCase{"vorbis_5", 5, &Vorbis},
                      OrderCase{"vorbis_6", 6, &Vorbis}, OrderCase{"vorbis_7", 7, &Vorbis},
                      OrderCase{"vorbis_8", 8, &Vorbis}, OrderCase{"opus_3", 3, &Opus},
                      OrderCase{"opus_6", 6, &Opus}, OrderCase{"opus_8", 8, &Opus},
                      OrderCase{"opusenc_6", 6, &OpusencFromWav},
                      OrderCase{"opusenc_8", 8, &OpusencFromWav}),
    [](const ::testing::TestParamInfo<OrderCase>& p) { return std::string(p.param.name); });

// What is heard: the same 8-channel layout in every format plays its front
// left channel on the left and its front right channel on the right.
class EightChannelPlaybackTest : public ManualClockTest,
                                 public ::testing::WithParamInterface<OrderCase> {};

TEST_P(EightChannelPlaybackTest, FrontLeftAndRightAreHeardLeftAndRight) {
  FSOUND_STREAM* s = Open(GetParam().make(8));
  ASSERT_NE(s, nullptr) << "error " << FSOUND_GetError();
  Play(s);
  Advance(900);
  const fixtures::Output out = Heard();
  const int64_t b = FramesIn(200), e = FramesIn(800);
  EXPECT_NEAR(fixtures::ToneAmplitude(out.left, b, e, 300, kMixRate), kAmplitude, 0.05);
  EXPECT_LT(fixtures::ToneAmplitude(out.left, b, e, 700, kMixRate), 0.02) << "centre on the left";
  EXPECT_NEAR(fixtures::ToneAmplitude(out.right, b, e, 500, kMixRate), kAmplitude, 0.05);
  EXPECT_LT(fixtures::ToneAmplitude(out.right, b, e, 700, kMixRate), 0.02) << "centre on the right";
}

INSTANTIATE_TEST_SUITE_P(Formats, EightChannelPlaybackTest,
                         ::testing::Values(OrderCase{"wav", 8, &Wav}, OrderCase{"flac", 8, &Flac},
                                           OrderCase{"vorbis", 8, &Vorbis},
                                           OrderCase{"opus", 8, &Opus},
                                           OrderCase{"opusenc", 8, &OpusencFromWav}),
                         [](const ::testing::TestParamInfo<OrderCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
