// How `wait` lets playback time pass. With the stand-in sound library in
// manual-clock mode (FSOUND_CLOCK=manual) the host asks the library to mix
// exactly that many milliseconds, at once; otherwise it sleeps.
#ifndef LAYOUT_HOST_PLAYBACK_CLOCK_H
#define LAYOUT_HOST_PLAYBACK_CLOCK_H

#include <functional>

namespace layout_host {

class PlaybackClock {
 public:
  // Looks for the stand-in library's clock in the libraries the process has
  // loaded (on Windows, in the loaded sound DLL of this bitness: fmod.dll or
  // fmod64.dll), whichever module loaded it.
  // The real sound library has none: time then passes in real time.
  void Bind();
  void Unbind();

  // Lets `ms` milliseconds of playback pass, or fewer when `stop` (if set)
  // says so: it is asked at least every 50 ms of real time, and between the
  // slices of manual time. `tick` (if set) is called about every `tickMs`
  // of real time while sleeping, and once at the end. Returns the
  // milliseconds that passed.
  int Wait(int ms, int tickMs, const std::function<void()>& tick,
           const std::function<bool()>& stop = nullptr);

  // Now on the playback clock, in milliseconds from an arbitrary start: the
  // manual time passed so far while the library keeps manual time (it then
  // stands still between waits), real time otherwise.
  long long NowMs() const;

 private:
  using CdeclAdvance = int (*)(int);
#if defined(_WIN32)
  using StdcallAdvance = int(__stdcall*)(int);
  StdcallAdvance stdcallAdvance_ = nullptr;
#endif
  CdeclAdvance advance_ = nullptr;
  using CdeclManualClock = int (*)();
  CdeclManualClock manualClock_ = nullptr;  // the stand-in's "is time manual?"
  bool manual_ = false;
  long long manualMs_ = 0;  // manual time handed to the library so far

  bool Advance(int ms);
};

}  // namespace layout_host

#endif
