/*
 * The plain WAV reader (wav_reader.h). The header walk follows libsndfile
 * 1.2.0's reading of a WAV header where it takes a file, and gives the file
 * up wherever that reading does more than step from chunk to chunk: it then
 * goes to libsndfile, which reads it as before.
 */
#include "standin/sound/decode/wav_reader.h"

#include <algorithm>
#include <cstring>

namespace fsound {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "WAV samples are read as little-endian host words");

uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
bool IdIs(const unsigned char* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// Files of more channels or a higher rate than any recording has are left
// to libsndfile (the stream refuses them either way).
constexpr int kMaxChannels = 64;
constexpr uint32_t kMaxRate = 768000;

// WAVE_FORMAT_EXTENSIBLE's subformat GUID after its first field, which is the
// plain format tag (1 PCM, 3 IEEE float): KSDATAFORMAT_SUBTYPE_PCM and _FLOAT.
constexpr unsigned char kSubformatGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                  0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xfffe;

int BytesPerSample(WavSamples samples) {
  switch (samples) {
    case WavSamples::kUnsigned8:
      return 1;
    case WavSamples::kSigned16:
      return 2;
    case WavSamples::kSigned24:
      return 3;
    case WavSamples::kSigned32:
    case WavSamples::kFloat32:
      return 4;
  }
  return 0;
}

// The format chunk's `size` bytes at `p`. libsndfile takes the sample width
// from the bits per sample (rounded up to bytes) and ignores the block
// align, except that it guesses at a 24-bit file with 4-byte blocks; here
// the two must agree exactly. It reads the extensible fields (24 bytes after
// the first 16) whatever the chunk's size says.
bool ReadFormat(const unsigned char* p, uint32_t size, PlainWav* wav) {
  if (size < 16) return false;
  const uint16_t tag = U16(p);
  const uint16_t channels = U16(p + 2);
  const uint32_t rate = U32(p + 4);
  const uint16_t blockAlign = U16(p + 12);
  const uint16_t bits = U16(p + 14);
  uint32_t codec = tag;
  if (tag == kFormatExtensible) {
    if (size < 40 || std::memcmp(p + 28, kSubformatGuidTail, sizeof kSubformatGuidTail) != 0)
      return false;
    codec = U32(p + 24);
  }
  if (codec == kFormatFloat && bits == 32) {
    wav->samples = WavSamples::kFloat32;
  } else if (codec == kFormatPcm && bits == 8) {
    wav->samples = WavSamples::kUnsigned8;
  } else if (codec == kFormatPcm && bits == 16) {
    wav->samples = WavSamples::kSigned16;
  } else if (codec == kFormatPcm && bits == 24) {
    wav->samples = WavSamples::kSigned24;
  } else if (codec == kFormatPcm && bits == 32) {
    wav->samples = WavSamples::kSigned32;
  } else {
    return false;
  }
  if (channels < 1 || channels > kMaxChannels || rate < 1 || rate > kMaxRate) return false;
  if (blockAlign != channels * BytesPerSample(wav->samples)) return false;
  wav->extensible = tag == kFormatExtensible;
  wav->channels = channels;
  wav->rate = static_cast<int>(rate);
  return true;
}

// ---- the conversions, as libsndfile's sf_readf_float makes them ----
// Each is one loop over independent samples, read straight from the file's
// bytes; the compiler vectorises all but the 24-bit one (GCC 12 does not
// vectorise its groups of three bytes).

void FromUnsigned8(const unsigned char* __restrict in, int64_t count, float* __restrict out) {
  for (int64_t i = 0; i < count; ++i)
    out[i] = static_cast<float>(static_cast<int>(in[i]) - 128) * (1.0f / 128.0f);
}
// Little-endian words of `Word`, scaled by `scale` (one over full scale).
template <typename Word>
void FromWords(const unsigned char* __restrict in, int64_t count, float scale,
               float* __restrict out) {
  for (int64_t i = 0; i < count; ++i) {
    Word v;
    std::memcpy(&v, in + sizeof v * i, sizeof v);
    out[i] = static_cast<float>(v) * scale;
  }
}
// A 24-bit sample is taken to the top of a 32-bit word, as libsndfile does.
void FromSigned24(const unsigned char* __restrict in, int64_t count, float* __restrict out) {
  for (int64_t i = 0; i < count; ++i) {
    const unsigned char* p = in + 3 * i;
    const uint32_t word = static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                          static_cast<uint32_t>(p[2]) << 24;
    out[i] = static_cast<float>(static_cast<int32_t>(word)) * (1.0f / 2147483648.0f);
  }
}
// libsndfile hands float samples on as they are stored. NaN and infinite
// ones (all exponent bits set) would come out at full scale and spread
// through the resampler: they are silence.
void FromFloat32(const unsigned char* __restrict in, int64_t count, float* __restrict out) {
  for (int64_t i = 0; i < count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, in + 4 * i, sizeof bits);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    out[i] = (bits & 0x7f800000u) == 0x7f800000u ? 0.0f : v;
  }
}

class PlainWavDecoder : public Decoder {
 public:
  PlainWavDecoder(const char* data, const PlainWav& wav)
      : samples_(wav.samples),
        frameBytes_(static_cast<int64_t>(wav.channels) * BytesPerSample(wav.samples)),
        frames_(reinterpret_cast<const unsigned char*>(data) + wav.dataOffset) {
    rate_ = wav.rate;
    channels_ = wav.channels;
    lengthFrames_ = wav.frames;
  }
  int64_t Read(float* out, int64_t frames) override {
    frames = std::min(frames, lengthFrames_ - position_);
    if (frames <= 0) return 0;
    ConvertWavSamples(samples_, frames_ + position_ * frameBytes_, frames * channels_, out);
    position_ += frames;
    return frames;
  }
  bool Seek(int64_t frame) override {
    if (frame < 0 || frame > lengthFrames_) return false;
    position_ = frame;
    return true;
  }

 private:
  const WavSamples samples_;
  const int64_t frameBytes_;
  const unsigned char* const frames_;  // the data chunk's first frame
  int64_t position_ = 0;               // the frame the next read gives
};

}  // namespace

bool FindPlainWav(const char* data, int64_t size, PlainWav* wav) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  if (size < 12 || !IdIs(bytes, "RIFF") || !IdIs(bytes + 8, "WAVE")) return false;
  PlainWav found;
  bool haveFormat = false, haveData = false, havePeak = false;
  int64_t dataBytes = 0;
  // libsndfile walks the chunks in order, each padded to an even length,
  // while more than 4 bytes follow the last one, and stops at an id of four
  // zero bytes. Past the data chunk it goes on the same way. The size the
  // RIFF header gives is not used.
  int64_t at = 12;  // the end of the last chunk, before its pad byte
  bool padded = false;
  while (size - at > 4) {
    if (padded) ++at;
    if (size - at < 8) return false;
    const unsigned char* header = bytes + at;
    if (U32(header) == 0) break;
    const uint32_t length = U32(header + 4);
    const int64_t body = at + 8;
    if (length > size - body) return false;  // the chunk reaches past the file's end
    const unsigned char* p = bytes + body;
    if (IdIs(header, "fmt ")) {
      // libsndfile skips a second format chunk without stepping over it.
      if (haveFormat || !ReadFormat(p, length, &found)) return false;
      haveFormat = true;
    } else if (IdIs(header, "data")) {
      // A chunk of odd length, or none (a file whose writer did not finish
      // it), has libsndfile count its frames otherwise.
      if (!haveFormat || haveData || length == 0 || length % 2 != 0) return false;
      haveData = true;
      found.dataOffset = body;
      dataBytes = length;
    } else if (IdIs(header, "fact")) {
      if (length != 4) return false;  // libsndfile reads 4 bytes of it whatever its length
    } else if (IdIs(header, "PEAK")) {
      // One peak a channel; libsndfile refuses the file when the length
      // does not fit the channel count.
      if (!haveFormat || havePeak || length != 8 + 8 * static_cast<uint32_t>(found.channels))
        return false;
      havePeak = true;
    } else if (!IdIs(header, "JUNK") && !IdIs(header, "PAD ")) {
      return false;
    }
    at = body + length;
    padded = length % 2 != 0;
  }
  if (!haveData) return false;
  // libsndfile refuses a data chunk that starts as WavPack or Ogg data.
  const unsigned char* first = bytes + found.dataOffset;
  if (dataBytes >= 4 && (IdIs(first, "wvpk") || IdIs(first, "OggS"))) return false;
  found.frames = dataBytes / (static_cast<int64_t>(found.channels) * BytesPerSample(found.samples));
  *wav = found;
  return true;
}

std::unique_ptr<Decoder> OpenPlainWav(const char* data, const PlainWav& wav) {
  return std::unique_ptr<Decoder>(new PlainWavDecoder(data, wav));
}

void ConvertWavSamples(WavSamples samples, const unsigned char* in, int64_t count, float* out) {
  switch (samples) {
    case WavSamples::kUnsigned8:
      return FromUnsigned8(in, count, out);
    case WavSamples::kSigned16:
      return FromWords<int16_t>(in, count, 1.0f / 32768.0f, out);
    case WavSamples::kSigned24:
      return FromSigned24(in, count, out);
    case WavSamples::kSigned32:
      // The int to float conversion rounds to nearest, as libsndfile's does.
      return FromWords<int32_t>(in, count, 1.0f / 2147483648.0f, out);
    case WavSamples::kFloat32:
      return FromFloat32(in, count, out);
  }
}

}  // namespace fsound
