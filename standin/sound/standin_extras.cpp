/*
 * The stand-in's functions beyond the FSOUND interface (FSOUND_Standin_*),
 * for the stand-in host, the demo and the tests: the manual clock and the
 * device probe.
 */
#include "fsound_standin.h"
#include "library.h"
#include "output.h"

using fsound::Lib;
using fsound::Library;

int FSOUND_Standin_AdvanceClock(int ms) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  if (!fsound::ManualClock(lib) || ms < 0) return 0;
  fsound::AdvanceManualClock(lib, ms);
  return 1;
}

int FSOUND_Standin_ManualClock(void) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  return fsound::ManualClock(lib) ? 1 : 0;
}

int FSOUND_Standin_DeviceAvailable(void) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  if (lib.initialised && lib.device != 0) return 1;
  return fsound::ProbeDevice() ? 1 : 0;
}
