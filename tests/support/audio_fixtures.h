// Small audio fixtures made in memory with libsndfile, and measurements of
// the library's output (read back from its WAV file with libsndfile).
#ifndef QV_TESTS_SUPPORT_AUDIO_FIXTURES_H
#define QV_TESTS_SUPPORT_AUDIO_FIXTURES_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace fixtures {

// A container and encoding that libsndfile writes, with a name for messages.
struct Format {
  const char* name;
  int sndfileFormat;
  bool lossless;
};
// A format given to a parameterised test prints as its name, so that the
// test's listed name is the same from one build to the next (not an address).
inline void PrintTo(const Format* format, std::ostream* out) { *out << format->name; }
extern const Format kWav;
extern const Format kFlac;
extern const Format kAiff;
extern const Format kOgg;
extern const Format kMp3;
extern const Format kOpus;

// Interleaved float samples at a rate.
struct Signal {
  int rate = 44100;
  int channels = 1;
  std::vector<float> samples;
  int64_t Frames() const { return static_cast<int64_t>(samples.size()) / channels; }
};

Signal Tone(double hz, double seconds, double amplitude, int rate = 44100);
// Consecutive tones of `segmentSeconds` each.
Signal ToneSequence(const std::vector<double>& hz, double segmentSeconds, double amplitude,
                    int rate = 44100);
// Silence with one sample of `amplitude` at frame `at`.
Signal Click(double seconds, int64_t at, double amplitude, int rate = 44100);
// Two channels: `left` on the left, `right` on the right.
Signal Stereo(const Signal& left, const Signal& right);

// The file's bytes in `format` (empty when libsndfile cannot write it).
std::vector<char> Encode(const Signal& signal, const Format& format);

// Offsets of the pages of an Ogg file, walked by the lengths their headers
// give (no checksum is checked); a cut last page is listed too.
std::vector<size_t> OggPages(const std::vector<char>& bytes);

// 16-bit stereo frames read from a WAV file.
struct Output {
  int rate = 0;
  std::vector<int16_t> left, right;
  int64_t Frames() const { return static_cast<int64_t>(left.size()); }
};
// Reads the WAV file at `path`; `ok` false when libsndfile cannot open it
// as a 16-bit stereo WAV.
Output ReadWav(const std::string& path, bool* ok);

// Measurements over [begin, end) of one side, samples scaled to [-1, 1).
double ZeroCrossingHz(const std::vector<int16_t>& x, int64_t begin, int64_t end, int rate);
// Amplitude of the `hz` component (Goertzel, with a Hann window).
double ToneAmplitude(const std::vector<int16_t>& x, int64_t begin, int64_t end, double hz,
                     int rate);
double Peak(const std::vector<int16_t>& x, int64_t begin, int64_t end);
// Index of the first sample whose magnitude exceeds `threshold`, or -1.
int64_t FirstAbove(const std::vector<int16_t>& x, int64_t begin, double threshold);
// Index of the last such sample, or -1.
int64_t LastAbove(const std::vector<int16_t>& x, double threshold);

}  // namespace fixtures

#endif
