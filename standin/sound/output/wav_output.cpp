/*
 * The WAV file output (FSOUND_OUTPUT=wav:PATH): the mix is appended to a
 * 16-bit stereo WAV file, which stays open for the process so that its
 * timeline goes on across closes (silence while the library is closed).
 * Under the manual clock the time passed while closed is written as it
 * passes; in real time the file's timeline is the steady clock since the
 * file was made, and a start writes the silence it is behind by.
 */
#include <chrono>
#include <cstdio>

#include "standin/sound/output/outputs.h"
#include "standin/sound/output/pacer.h"

namespace fsound {
namespace {

// The time of the WAV file's timeline: the manual clock's, or in real time
// the steady clock's.
int64_t WavClockMs(const Library& lib) {
  if (lib.manualClock) return lib.clockMs;
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool OpenWav(Library& lib, const std::string& path) {
  if (lib.wav.IsOpen() && lib.wav.Path() == path && lib.wav.Rate() == lib.mixRate) return true;
  // A first WAV output, or one at another path or rate, starts a new file.
  std::string why;
  if (!lib.wav.Open(path, lib.mixRate, &why)) {
    std::fprintf(stderr, "fsound: cannot write a WAV file to %s: %s\n", path.c_str(), why.c_str());
    return false;
  }
  lib.wavTimeline = Timeline{WavClockMs(lib), lib.mixRate, 0};
  lib.wavInRealTime = !lib.manualClock;
  return true;
}

void AppendToWav(Library& lib, const int16_t* pcm, int frames) { lib.wav.Append(pcm, frames); }

void StartWav(Library& lib) {
  // In real time, the time since the pacing thread last wrote (the library
  // was closed) as silence.
  if (!lib.manualClock && lib.wavInRealTime)
    lib.wav.AppendSilence(WavTimeline(lib).Due(WavClockMs(lib)));
  StartPacer(lib, &AppendToWav);
}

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
