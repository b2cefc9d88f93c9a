/*
 * The decoders of the stand-in's Windows DLL, which carries none of the
 * libraries the Linux library loads (libsndfile, the Ogg decoders,
 * libmpg123): plain PCM WAV files through our own reader (wav_reader.h),
 * and nothing else. What the real library opens beyond them (ADPCM, u-law
 * and A-law WAV, AIFF, Ogg Vorbis, MPEG audio) is refused here as every
 * format is that the real library cannot open (QV_FSERR_UNKNOWN_FORMAT).
 * 24-bit, 32-bit and float WAV, which the real library refuses, are
 * refused by name as on Linux, and open with FSOUND_FORMATS=all.
 */
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/fsound_errors.h"
#include "standin/sound/decode/decoder.h"
#include "standin/sound/decode/wav_reader.h"

namespace fsound {
namespace {

// FSOUND_FORMATS=all: every format the reader reads opens.
bool AllFormats() {
  const char* v = std::getenv("FSOUND_FORMATS");
  return v != nullptr && std::strcmp(v, "all") == 0;
}

// The name of a plain WAV file's kind that the real library does not open,
// or "" for one it opens.
const char* RefusedWav(WavSamples samples) {
  switch (samples) {
    case WavSamples::kUnsigned8:
    case WavSamples::kSigned16:
      return "";
    case WavSamples::kSigned24:
      return "24-bit WAV";
    case WavSamples::kSigned32:
      return "32-bit WAV";
    case WavSamples::kFloat32:
      return "32-bit float WAV";
  }
  return "this kind of WAV";
}

}  // namespace

std::string MissingLibraryOf(const char*, int64_t) { return ""; }

std::unique_ptr<Decoder> OpenDecoder(const char* data, int64_t size, int* error,
                                     std::string* refused) {
  try {
    PlainWav wav;
    if (!FindPlainWav(data, size, &wav)) {
      *error = QV_FSERR_UNKNOWN_FORMAT;
      return nullptr;
    }
    const char* name = RefusedWav(wav.samples);
    if (*name != '\0' && !AllFormats()) {
      *error = QV_FSERR_UNKNOWN_FORMAT;
      if (refused != nullptr) *refused = name;
      return nullptr;
    }
    return OpenPlainWav(data, wav);
  } catch (const std::bad_alloc&) {
    *error = QV_FSERR_MEMORY;
    return nullptr;
  }
}

}  // namespace fsound
