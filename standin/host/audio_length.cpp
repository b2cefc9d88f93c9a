/*
 * Opens the file just long enough to learn its frame count and sample rate, from which the length
 * is computed.
 */
#include "audio_length.h"

#if defined(LAYOUT_HOST_HAVE_SNDFILE)
#include <sndfile.h>
#endif

namespace layout_host {

long long AudioFileLengthMs(const std::string& path) {
#if defined(LAYOUT_HOST_HAVE_SNDFILE)
  SF_INFO info = {};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return -1;
  sf_close(file);
  if (info.samplerate <= 0 || info.frames < 0) return -1;
  // Multiplying first keeps the milliseconds: 66150 frames at 44100 Hz give 1500.
  return static_cast<long long>(info.frames) * 1000 / info.samplerate;
#else
  (void)path;
  return -1;
#endif
}

}  // namespace layout_host
