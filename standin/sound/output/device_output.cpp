/*
 * The device output: the system's default audio device through SDL, which
 * is loaded when a device is first opened. In real time the device's
 * callback mixes; under the manual clock the mix is queued to it as time
 * passes.
 */
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "standin/sound/decode/loaded_library.h"
#include "standin/sound/mix/mixer.h"
#include "standin/sound/output/outputs.h"

namespace fsound {
namespace {

// The few SDL functions the device output calls, resolved from libSDL2 the
// first time a device is opened: SDL's headers give only the types, so an
// output to a WAV file or to nothing never maps SDL or what it pulls in.
#define QV_SDL_FUNCTIONS(X) \
  X(SDL_SetHint)            \
  X(SDL_InitSubSystem)      \
  X(SDL_QuitSubSystem)      \
  X(SDL_OpenAudioDevice)    \
  X(SDL_CloseAudioDevice)   \
  X(SDL_PauseAudioDevice)   \
  X(SDL_QueueAudio)

QV_FUNCTION_TABLE(SdlFunctions, "libSDL2-2.0.so.0", QV_SDL_FUNCTIONS);

// Null when libSDL2 cannot be loaded (then there is no device). Loaded once
// and kept: SDL's threads may outlive a close.
const SdlFunctions* Sdl() { return LoadedFunctions<SdlFunctions>(); }

// Keeps standard error quiet while SDL probes the audio drivers: on a
// machine without sound, the drivers it tries print their own complaints,
// and the caller already learns the outcome from the result (error 3).
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = dup(2);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, 2);
    if (null >= 0) close(null);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

void SDLCALL DeviceCallback(void* user, Uint8* bytes, int length) {
  const MixingThreadScope mixing;
  Library& lib = *static_cast<Library*>(user);
  int16_t* out = reinterpret_cast<int16_t*>(bytes);
  int frames = length / 4;
  for (int done = 0; done < frames;) {
    int n = std::min(frames - done, kBlockFrames);
    Mix(lib, out + 2 * static_cast<ptrdiff_t>(done), n);
    done += n;
  }
}

// Opens the default device for 16-bit stereo at `rate`, fed by `callback`
// (null: the caller queues the audio), with the audio subsystem started
// for it; 0 when there is none. The one place the device's format is set.
SDL_AudioDeviceID OpenDefaultDevice(int rate, SDL_AudioCallback callback, void* user) {
  const SdlFunctions* sdl = Sdl();
  if (sdl == nullptr) return 0;
  sdl->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  QuietStderr quiet;
  if (sdl->SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
  SDL_AudioSpec want;
  std::memset(&want, 0, sizeof want);
  want.freq = rate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = callback;
  want.userdata = user;
  SDL_AudioDeviceID device = sdl->SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (device == 0) sdl->SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return device;
}

void CloseDefaultDevice(SDL_AudioDeviceID device) {
  Sdl()->SDL_CloseAudioDevice(device);  // returns after the callback has finished
  Sdl()->SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

static_assert(std::is_same_v<SDL_AudioDeviceID, decltype(Library::device)>,
              "the library holds the device's SDL id");

bool OpenDevice(Library& lib, const std::string&) {
  // Under the manual clock the mix is queued to the device as time passes.
  lib.device = lib.manualClock ? OpenDefaultDevice(lib.mixRate, nullptr, nullptr)
                               : OpenDefaultDevice(lib.mixRate, &DeviceCallback, &lib);
  return lib.device != 0;
}

void StartDevice(Library& lib) { Sdl()->SDL_PauseAudioDevice(lib.device, 0); }

void CloseDevice(Library& lib) {
  if (lib.device != 0) CloseDefaultDevice(lib.device);
  lib.device = 0;
}

void QueueToDevice(Library& lib, const int16_t* pcm, int frames) {
  if (lib.device != 0) Sdl()->SDL_QueueAudio(lib.device, pcm, static_cast<Uint32>(frames) * 4);
}

Timeline& DeviceTimeline(Library& lib) { return lib.mixTimeline; }

}  // namespace

const OutputDriver kDeviceOutput = {
    "device", false, &OpenDevice, &StartDevice, &CloseDevice, &QueueToDevice, &DeviceTimeline,
};

bool ProbeDevice() {
  SDL_AudioDeviceID device = OpenDefaultDevice(44100, nullptr, nullptr);
  if (device != 0) CloseDefaultDevice(device);
  return device != 0;
}

}  // namespace fsound
