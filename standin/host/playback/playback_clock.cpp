#include "standin/host/playback/playback_clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/fsound.h"
#include "standin/host/system/dynamic_library.h"

namespace layout_host {

namespace {
constexpr const char* kAdvanceName = "FSOUND_Standin_AdvanceClock";
constexpr const char* kManualClockName = "FSOUND_Standin_ManualClock";
// Manual time is handed over in slices no longer than this, so one long
// wait does not ask the library for one huge mix.
constexpr int kAdvanceSliceMs = 1000;
// Real time passes in sleeps no longer than this, so that a Ctrl-C is seen
// at once.
constexpr int kLongestSleepMs = 50;
}  // namespace

void PlaybackClock::Bind() {
  Unbind();
  static const char* const kSoundModules[] = {QV_FSOUND_DLL_NAME, nullptr};
  manualClock_ = reinterpret_cast<CdeclManualClock>(ProcessSymbol(kManualClockName, kSoundModules));
  void* symbol = ProcessSymbol(kAdvanceName, kSoundModules);
  if (symbol != nullptr) {
    advance_ = reinterpret_cast<CdeclAdvance>(symbol);
    return;
  }
#if defined(_WIN32)
  // A DLL built for the 32-bit stdcall convention exports the decorated name.
  symbol = ProcessSymbol("_FSOUND_Standin_AdvanceClock@4", kSoundModules);
  if (symbol != nullptr) stdcallAdvance_ = reinterpret_cast<StdcallAdvance>(symbol);
#endif
}

void PlaybackClock::Unbind() {
  advance_ = nullptr;
  manualClock_ = nullptr;
#if defined(_WIN32)
  stdcallAdvance_ = nullptr;
#endif
  manual_ = false;
}

bool PlaybackClock::Advance(int ms) {
  bool advanced = false;
  if (advance_ != nullptr) advanced = advance_(ms) == 1;
#if defined(_WIN32)
  if (advance_ == nullptr && stdcallAdvance_ != nullptr) advanced = stdcallAdvance_(ms) == 1;
#endif
  if (advanced) manualMs_ += ms;
  return advanced;
}

long long PlaybackClock::NowMs() const {
  const bool manual = manualClock_ != nullptr ? manualClock_() == 1 : manual_;
  if (manual) return manualMs_;
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int PlaybackClock::Wait(int ms, int tickMs, const std::function<void()>& tick,
                        const std::function<bool()>& stop) {
  if (ms <= 0) {
    if (tick) tick();
    return 0;
  }
  auto stopped = [&stop] { return stop && stop(); };
  // The first slice tells whether the library keeps manual time: in real
  // time it mixes nothing and says so.
  int first = std::min(ms, kAdvanceSliceMs);
  manual_ = Advance(first);
  if (manual_) {
    int passed = first;
    while (passed < ms && !stopped()) {
      int slice = std::min(ms - passed, kAdvanceSliceMs);
      Advance(slice);
      passed += slice;
    }
    if (tick) tick();
    return passed;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::milliseconds(ms);
  const Clock::duration tickEvery = std::chrono::milliseconds(std::max(tickMs, 10));
  const Clock::duration step = std::min<Clock::duration>(
      tick ? tickEvery : end - start, std::chrono::milliseconds(kLongestSleepMs));
  Clock::time_point nextTick = start + tickEvery;
  for (;;) {
    Clock::time_point now = Clock::now();
    if (now >= end || stopped()) break;
    std::this_thread::sleep_for(
        std::min<Clock::duration>({end - now, step, tick ? nextTick - now : step}));
    now = Clock::now();
    if (tick && now < end && now >= nextTick) {
      tick();
      nextTick += tickEvery;
    }
  }
  if (tick) tick();
  const auto passed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return static_cast<int>(std::min<long long>(passed, ms));
}

}  // namespace layout_host
