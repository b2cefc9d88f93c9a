/*
 * Makes test signals as floats, encodes them in memory through libsndfile's virtual I/O, and
 * measures 16-bit samples read back from a WAV file. A signal goes from Tone, ToneSequence or
 * Click, through Stereo when two sides are wanted, into Encode, and OggPages can walk the
 * resulting bytes. ReadWav splits a file into two int16 vectors, which the measuring functions
 * take one side at a time. Where those take an `end` they clamp it to the vector, but `begin` is
 * used as given and must not be negative.
 */
#include "tests/support/audio_fixtures.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// libvorbisenc 1.3.7 loses a block of its setup (some 2.8 KB) when Encode
// writes Ogg Vorbis of six channels. That is the fixtures' encoder, which
// the stand-in never runs: its leak is no finding of the programs that make
// fixtures.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_encode_setup_init\n"; }

namespace fixtures {

const Format kWav{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true};
const Format kFlac{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true};
const Format kAiff{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true};
const Format kOgg{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false};
const Format kMp3{"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false};
const Format kOpus{"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, false};

namespace {

constexpr double kPi = 3.14159265358979323846;

// The in-memory file behind the callbacks below. Reads and writes share the one cursor, which a
// seek may leave beyond the last byte.
struct Sink {
  std::vector<char> bytes;
  sf_count_t position = 0;
};

sf_count_t SinkLength(void* user) {
  return static_cast<sf_count_t>(static_cast<Sink*>(user)->bytes.size());
}
sf_count_t SinkSeek(sf_count_t offset, int whence, void* user) {
  Sink* s = static_cast<Sink*>(user);
  sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->position : SinkLength(user);
  // A seek to before the start fails and leaves the cursor where it was. One past the end is
  // allowed, and the next write fills the gap.
  if (base + offset < 0) return -1;
  s->position = base + offset;
  return s->position;
}
sf_count_t SinkRead(void* ptr, sf_count_t count, void* user) {
  Sink* s = static_cast<Sink*>(user);
  sf_count_t size = SinkLength(user);
  // With 100 bytes and the cursor at 90, a request for 20 yields 10. A cursor past the end makes
  // the difference negative, and the max turns that into a read of nothing.
  sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - s->position));
  if (n > 0) std::memcpy(ptr, s->bytes.data() + s->position, static_cast<size_t>(n));
  s->position += n;
  return n;
}
sf_count_t SinkWrite(const void* ptr, sf_count_t count, void* user) {
  Sink* s = static_cast<Sink*>(user);
  size_t end = static_cast<size_t>(s->position + count);
  // Grows only when the write passes the end, so going back to patch a header overwrites in place:
  // 4 bytes at position 4 of 100 leave the size at 100. After a seek past the end, resize fills
  // the gap with zeros.
  if (end > s->bytes.size()) s->bytes.resize(end);
  std::memcpy(s->bytes.data() + s->position, ptr, static_cast<size_t>(count));
  s->position += count;
  return count;
}
sf_count_t SinkTell(void* user) { return static_cast<Sink*>(user)->position; }

}  // namespace

Signal Tone(double hz, double seconds, double amplitude, int rate) {
  Signal s;
  s.rate = rate;
  // Rounded, so a product that falls just short of a whole number does not lose a frame; 0.5 s at
  // 44100 gives 22050.
  auto frames = static_cast<size_t>(std::llround(seconds * rate));
  s.samples.resize(frames);
  for (size_t i = 0; i < frames; ++i)
    s.samples[i] =
        static_cast<float>(amplitude * std::sin(2 * kPi * hz * static_cast<double>(i) / rate));
  return s;
}

Signal ToneSequence(const std::vector<double>& hz, double segmentSeconds, double amplitude,
                    int rate) {
  Signal s;
  s.rate = rate;
  for (double f : hz) {
    // Each tone starts again at phase zero and is rounded to whole frames by itself, so segment k
    // begins at exactly k times the segment's frame count.
    Signal t = Tone(f, segmentSeconds, amplitude, rate);
    s.samples.insert(s.samples.end(), t.samples.begin(), t.samples.end());
  }
  return s;
}

Signal Click(double seconds, int64_t at, double amplitude, int rate) {
  Signal s;
  s.rate = rate;
  s.samples.assign(static_cast<size_t>(std::llround(seconds * rate)), 0.0f);
  // at() throws when the frame lies outside the signal; a negative one becomes a huge index and
  // throws as well.
  s.samples.at(static_cast<size_t>(at)) = static_cast<float>(amplitude);
  return s;
}

Signal Stereo(const Signal& left, const Signal& right) {
  Signal s;
  s.rate = left.rate;
  s.channels = 2;
  // Both inputs are read as mono at left's rate. The shorter one sets the length, and the tail of
  // the longer is dropped.
  size_t frames = std::min(left.samples.size(), right.samples.size());
  s.samples.resize(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    s.samples[2 * i] = left.samples[i];
    s.samples[2 * i + 1] = right.samples[i];
  }
  return s;
}

std::vector<char> Encode(const Signal& signal, const Format& format) {
  Sink sink;
  // The initialiser is positional: length, seek, read, write, tell, as SF_VIRTUAL_IO declares
  // them.
  SF_VIRTUAL_IO vio{&SinkLength, &SinkSeek, &SinkRead, &SinkWrite, &SinkTell};
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  info.samplerate = signal.rate;
  info.channels = signal.channels;
  info.format = format.sndfileFormat;
  SNDFILE* f = sf_open_virtual(&vio, SFM_WRITE, &info, &sink);
  if (f == nullptr) return {};
  sf_writef_float(f, signal.samples.data(), signal.Frames());
  // Must come before the bytes are taken: closing writes out what the encoder still holds and
  // brings the header up to date.
  sf_close(f);
  return sink.bytes;
}

std::vector<size_t> OggPages(const std::vector<char>& bytes) {
  std::vector<size_t> pages;
  // Where char is signed, a byte above 127 would read as negative and spoil the lengths.
  const auto at = [&bytes](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  for (size_t page = 0; page + 27 <= bytes.size();) {
    pages.push_back(page);
    const size_t segments = at(page + 26);
    // An Ogg page has a 27-byte fixed header ending in the segment count, then one size byte per
    // segment, then the data. Two segments of 255 and 10 give 27 + 2 + 265 = 294, the distance to
    // the next page.
    size_t length = 27 + segments;
    // The segment table itself is cut, so its sizes cannot be read. The page is already in the
    // list.
    if (page + length > bytes.size()) break;
    for (size_t i = 0; i < segments; ++i) length += at(page + 27 + i);
    page += length;
  }
  return pages;
}

Output ReadWav(const std::string& path, bool* ok) {
  Output out;
  SF_INFO info;
  // In read mode libsndfile looks at the format on entry and wants it zero for files that carry a
  // header.
  std::memset(&info, 0, sizeof info);
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  *ok = f != nullptr && info.channels == 2 && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV &&
        (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
  if (f == nullptr) return out;
  out.rate = info.samplerate;
  std::vector<int16_t> frames(static_cast<size_t>(info.frames) * 2);
  sf_count_t got = sf_readf_short(f, frames.data(), info.frames);
  sf_close(f);
  // A short read clears `ok`, yet the frames that did arrive are still returned.
  if (got != info.frames) *ok = false;
  out.left.resize(static_cast<size_t>(got));
  out.right.resize(static_cast<size_t>(got));
  for (sf_count_t i = 0; i < got; ++i) {
    out.left[static_cast<size_t>(i)] = frames[static_cast<size_t>(2 * i)];
    out.right[static_cast<size_t>(i)] = frames[static_cast<size_t>(2 * i + 1)];
  }
  return out;
}

double ZeroCrossingHz(const std::vector<int16_t>& x, int64_t begin, int64_t end, int rate) {
  end = std::min<int64_t>(end, static_cast<int64_t>(x.size()));
  // Upward crossings, and the time between the first and the last of them.
  int64_t first = -1, last = -1, count = 0;
  for (int64_t i = begin + 1; i < end; ++i) {
    // Zero counts as positive, so -5, 0, 3 is one crossing, at the zero.
    if (x[i - 1] < 0 && x[i] >= 0) {
      if (first < 0) first = i;
      last = i;
      ++count;
    }
  }
  if (count < 2) return 0.0;
  // N crossings enclose N - 1 periods: crossings at 100, 200 and 300 at rate 44100 give 2 * 44100
  // / 200 = 441 Hz. Fewer than two enclose none, hence the return above.
  return static_cast<double>(count - 1) * rate / static_cast<double>(last - first);
}

double ToneAmplitude(const std::vector<int16_t>& x, int64_t begin, int64_t end, double hz,
                     int rate) {
  end = std::min<int64_t>(end, static_cast<int64_t>(x.size()));
  const int64_t n = end - begin;
  if (n <= 1) return 0.0;
  // The windowed samples are correlated directly with a cosine and a sine of this angular step, so
  // `hz` need not fit a whole number of periods into the range.
  const double w = 2 * kPi * hz / rate;
  double re = 0, im = 0, windowSum = 0;
  for (int64_t i = 0; i < n; ++i) {
    double hann =
        0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / static_cast<double>(n - 1));
    double v = x[begin + i] / 32768.0 * hann;
    re += v * std::cos(w * static_cast<double>(i));
    im -= v * std::sin(w * static_cast<double>(i));
    windowSum += hann;
  }
  // A sine of amplitude A correlates to about A * windowSum / 2; doubling and dividing by the
  // window's sum gives A back.
  return 2.0 * std::sqrt(re * re + im * im) / windowSum;
}

double Peak(const std::vector<int16_t>& x, int64_t begin, int64_t end) {
  end = std::min<int64_t>(end, static_cast<int64_t>(x.size()));
  int peak = 0;
  // Widened to int first, so -32768 has a magnitude and gives a peak of 1.0. An empty range gives
  // 0.
  for (int64_t i = begin; i < end; ++i) peak = std::max(peak, std::abs(static_cast<int>(x[i])));
  return peak / 32768.0;
}

int64_t FirstAbove(const std::vector<int16_t>& x, int64_t begin, double threshold) {
  for (int64_t i = begin; i < static_cast<int64_t>(x.size()); ++i)
    if (std::abs(x[i] / 32768.0) > threshold) return i;
  return -1;
}

int64_t LastAbove(const std::vector<int16_t>& x, double threshold) {
  // The signed index lets the loop end below zero, also for an empty vector.
  for (int64_t i = static_cast<int64_t>(x.size()) - 1; i >= 0; --i)
    if (std::abs(x[i] / 32768.0) > threshold) return i;
  return -1;
}

}  // namespace fixtures
