/*
 * The manual clock's advance: the frames due on the output's timeline,
 * mixed block by block and handed to the output.
 */
#include "standin/sound/run/manual_clock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "standin/sound/mix/mixer.h"
#include "standin/sound/output/outputs.h"

namespace fsound {

bool EnvManualClock() {
  const char* v = std::getenv("FSOUND_CLOCK");
  return v != nullptr && std::strcmp(v, "manual") == 0;
}

bool ManualClock(const Library& lib) {
  return lib.initialised ? lib.manualClock : EnvManualClock();
}

void AdvanceManualClock(Library& lib, int ms) {
  lib.clockMs += ms;
  if (!lib.initialised) {
    // Closed: the WAV timeline goes on with silence.
    if (lib.wav.IsOpen()) lib.wav.AppendSilence(WavTimeline(lib).Due(lib.clockMs));
    return;
  }
  // The WAV file keeps its own timeline across closes; other outputs count
  // from FSOUND_Init.
  const OutputDriver& output = *lib.output;
  Timeline& timeline = output.timeline(lib);
  for (int64_t due = timeline.Due(lib.clockMs); due > 0;) {
    int n = static_cast<int>(std::min<int64_t>(due, kBlockFrames));
    Mix(lib, lib.pcm.data(), n);
    output.leave(lib, lib.pcm.data(), n);
    timeline.frames += n;
    due -= n;
  }
}

}  // namespace fsound
