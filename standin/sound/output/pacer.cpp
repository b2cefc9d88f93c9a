/*
 * The pacing thread: mixes in real time at the mixing rate, by the steady
 * clock, for the outputs that have no device to ask for the mix.
 */
#include "standin/sound/output/pacer.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "standin/sound/mix/mixer.h"

namespace fsound {
namespace {

using Leave = void (*)(Library& lib, const int16_t* pcm, int frames);

void PacerLoop(Library& lib, Leave leave) {
  std::vector<int16_t> pcm(2 * static_cast<size_t>(kBlockFrames));
  const auto start = std::chrono::steady_clock::now();
  int64_t mixed = 0;
  ThreadSignal& signal = lib.pacerSignal;
  const MixingThreadScope mixing;
  for (;;) {
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    int64_t due = elapsed.count() * lib.mixRate / 1000000 - mixed;
    while (due > 0) {
      int n = static_cast<int>(std::min<int64_t>(due, kBlockFrames));
      Mix(lib, pcm.data(), n);
      leave(lib, pcm.data(), n);
      mixed += n;
      due -= n;
    }
    std::unique_lock<std::mutex> lock(signal.lock);
    if (signal.wake.wait_for(lock, kThreadPeriod, [&] { return signal.stop; })) return;
  }
}

}  // namespace

void StartPacer(Library& lib, Leave leave) {
  if (lib.manualClock) return;
  lib.pacer = Thread(PacerLoop, std::ref(lib), leave);
}

void StopPacer(Library& lib) { StopThread(lib.pacer, lib.pacerSignal); }

}  // namespace fsound
