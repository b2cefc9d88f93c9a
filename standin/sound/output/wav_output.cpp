/*
 * The WAV file output (FSOUND_OUTPUT=wav:PATH): the mix is appended to a
 * 16-bit stereo WAV file, which stays open for the process so that its
 * timeline goes on across closes (silence while the library is closed).
 */
#include <cstdio>

#include "standin/sound/output/outputs.h"
#include "standin/sound/output/pacer.h"

namespace fsound {
namespace {

bool OpenWav(Library& lib, const std::string& path) {
  if (lib.wav.IsOpen() && lib.wav.Path() == path && lib.wav.Rate() == lib.mixRate) return true;
  // A first WAV output, or one at another path or rate, starts a new file.
  std::string why;
  if (!lib.wav.Open(path, lib.mixRate, &why)) {
    std::fprintf(stderr, "fsound: cannot write a WAV file to %s: %s\n", path.c_str(), why.c_str());
    return false;
  }
  lib.wavTimeline = Timeline{lib.clockMs, lib.mixRate, 0};
  return true;
}

void AppendToWav(Library& lib, const int16_t* pcm, int frames) { lib.wav.Append(pcm, frames); }

void StartWav(Library& lib) { StartPacer(lib, &AppendToWav); }

void CloseWav(Library& lib) { StopPacer(lib); }

}  // namespace

Timeline& WavTimeline(Library& lib) {
  lib.wavTimeline.frames = lib.wav.Frames();
  return lib.wavTimeline;
}

const OutputDriver kWavOutput = {
    "wav", true, &OpenWav, &StartWav, &CloseWav, &AppendToWav, &WavTimeline,
};

}  // namespace fsound
