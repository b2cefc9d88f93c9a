/*
 * Starting, starting again and shutting the library, and closing it when
 * it is unloaded.
 */
#include "standin/sound/run/lifecycle.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/fsound_errors.h"
#include "standin/sound/output/outputs.h"
#include "standin/sound/run/decode_worker.h"
#include "standin/sound/run/manual_clock.h"
#include "standin/sound/steps/steps.h"

namespace fsound {
namespace {

// FSOUND_LATENCY: milliseconds from 0 to kMaxLatencyMs, or unset for the
// default of the clock. False for any other value.
bool EnvLatency(bool manualClock, int* ms) {
  const char* v = std::getenv("FSOUND_LATENCY");
  if (v == nullptr || *v == '\0') {
    *ms = manualClock ? 0 : kDefaultLatencyMs;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(v, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0 || value > kMaxLatencyMs) return false;
  *ms = static_cast<int>(value);
  return true;
}

// Opens the chosen output at the library's mixing rate and, in real time,
// starts the decode worker; then the mix starts leaving. False when the
// output cannot be opened; may throw when a thread cannot start.
bool OpenOutput(Library& lib, const OutputChoice& choice) {
  const OutputDriver& output = *choice.driver;
  if (!output.open(lib, choice.path)) return false;
  lib.output = &output;
  lib.mixTimeline = Timeline{lib.clockMs, lib.mixRate, 0};
  if (!lib.manualClock) StartDecodeWorker(lib);
  output.start(lib);
  return true;
}

// Stops the mix leaving, closes the output and stops the decode worker.
void CloseOutput(Library& lib) {
  if (lib.output != nullptr) lib.output->close(lib);
  lib.output = nullptr;
  StopDecodeWorker(lib);
}

// The process-wide library is closed and freed when it is unloaded or the
// process ends, so that the threads stop and the WAV file is complete.
// While a call is under way on another thread it is left as it is (the
// WAV header is already current after every append). A call after this
// one, should one come, starts from a new library.
__attribute__((destructor)) void CloseAtUnload() {
  Library* lib = MadeLib();
  if (lib == nullptr) return;
  {
    std::unique_lock<std::mutex> lock(lib->api, std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (lib->initialised) Shut(*lib);
    lib->wav.Close();
    ForgetLib();
  }
  delete lib;
}

}  // namespace

int Start(Library& lib, int mixRate, int maxChannels) {
  OutputChoice choice;
  if (!ParseOutput(&choice)) {
    std::fprintf(stderr, "fsound: FSOUND_OUTPUT must be device, none or wav:PATH\n");
    return QV_FSERR_INIT_OUTPUT;
  }
  const bool manual = EnvManualClock();
  int latencyMs = 0;
  if (!EnvLatency(manual, &latencyMs)) {
    std::fprintf(stderr, "fsound: FSOUND_LATENCY must be a number of milliseconds from 0 to %d\n",
                 kMaxLatencyMs);
    return QV_FSERR_INIT_OUTPUT;
  }
  try {
    SetUpMixing(lib, mixRate, maxChannels, latencyMs);
    lib.manualClock = manual;
    if (!OpenOutput(lib, choice)) return QV_FSERR_INIT_OUTPUT;
    lib.initialised = true;
  } catch (const std::exception&) {
    Shut(lib);
    return QV_FSERR_INIT_OUTPUT;
  }
  return QV_FSERR_NONE;
}

int StartAgain(Library& lib, int mixRate, int maxChannels) {
  int latencyMs = 0;
  const bool sameLatency = EnvLatency(lib.manualClock, &latencyMs) && latencyMs == lib.latencyMs;
  SilenceChannels(lib);
  if (sameLatency && mixRate == lib.mixRate && maxChannels == static_cast<int>(lib.channels.size()))
    return QV_FSERR_NONE;
  // Another rate, channel count or latency: the output opens anew for them.
  CloseOutput(lib);
  lib.initialised = false;
  const int error = Start(lib, mixRate, maxChannels);
  if (error != QV_FSERR_NONE) Shut(lib);
  for (auto& entry : lib.streams) Refill(lib, *entry.second);
  return error;
}

void Shut(Library& lib) {
  CloseOutput(lib);
  ClearChannelsAndStreams(lib);
  lib.initialised = false;
}

}  // namespace fsound
