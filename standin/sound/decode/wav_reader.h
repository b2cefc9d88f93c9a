/*
 * A reader of plain RIFF/WAVE files of our own, so that the commonest file
 * plays without libsndfile (and the codec libraries it brings) being
 * loaded. It takes a file only where it gives what libsndfile 1.2.0 gives
 * for it, bit for bit: the same frame count, rate and channels, and from
 * sf_readf_float the same normalised floats from any frame it seeks to.
 * Integer PCM of 8 (unsigned), 16, 24 and 32 bits and 32-bit IEEE float,
 * in the plain or the extensible format chunk, little-endian, with chunks
 * laid out in a way whose reading by libsndfile is known: a format chunk,
 * one data chunk that lies wholly within the file, and only the chunks
 * libsndfile steps over without acting on them ('fact', 'PEAK', 'JUNK',
 * 'PAD '). Every other file (RIFX, RF64, other codecs, damaged or unusual
 * headers, a data chunk that reaches past the end of the file, ...) is left
 * to libsndfile.
 */
#ifndef QV_STANDIN_SOUND_DECODE_WAV_READER_H
#define QV_STANDIN_SOUND_DECODE_WAV_READER_H

#include <cstdint>
#include <memory>

#include "standin/sound/decode/decoder.h"

namespace fsound {

// How a plain WAV file stores its samples.
enum class WavSamples { kUnsigned8, kSigned16, kSigned24, kSigned32, kFloat32 };

// What the reader found in a file it takes.
struct PlainWav {
  WavSamples samples = WavSamples::kSigned16;
  bool extensible = false;  // the format chunk is WAVE_FORMAT_EXTENSIBLE
  int rate = 0;
  int channels = 0;
  int64_t dataOffset = 0;  // where the first frame starts
  int64_t frames = 0;      // whole frames in the data chunk
};

// True, with *wav filled in, when the `size` bytes at `data` are a WAV file
// that this reader takes (see above); false when it is left to libsndfile.
bool FindPlainWav(const char* data, int64_t size, PlainWav* wav);

// A decoder of the file that FindPlainWav described as `wav`; its bytes stay
// the caller's and outlive the decoder.
std::unique_ptr<Decoder> OpenPlainWav(const char* data, const PlainWav& wav);

// Converts `count` samples stored as `samples` at `in` to what
// sf_readf_float gives for them; NaN and infinite float samples become 0.
void ConvertWavSamples(WavSamples samples, const unsigned char* in, int64_t count, float* out);

}  // namespace fsound

#endif
