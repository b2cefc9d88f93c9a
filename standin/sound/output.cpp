/*
 * The outputs (device, WAV file, none) behind one open/close pair, the
 * real-time threads (device callback, pacing thread, decode worker) and the
 * manual clock's mixing on the caller's thread.
 */
#include "standin/sound/output.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <type_traits>

#include "standin/sound/mixer.h"

namespace fsound {
namespace {

// The few SDL functions the device output calls, resolved from libSDL2 the
// first time a device is opened: SDL's headers give only the types, so an
// output to a WAV file or to nothing never maps SDL or what it pulls in.
struct SdlFunctions {
  SDL_bool (*SetHint)(const char*, const char*);
  int (*InitSubSystem)(Uint32);
  void (*QuitSubSystem)(Uint32);
  SDL_AudioDeviceID (*OpenAudioDevice)(const char*, int, const SDL_AudioSpec*, SDL_AudioSpec*,
                                       int);
  void (*CloseAudioDevice)(SDL_AudioDeviceID);
  void (*PauseAudioDevice)(SDL_AudioDeviceID, int);
  int (*QueueAudio)(SDL_AudioDeviceID, const void*, Uint32);
};

// Null when libSDL2 cannot be loaded (then there is no device). Loaded once
// and kept: SDL's threads may outlive a close.
const SdlFunctions* Sdl() {
  static const SdlFunctions* loaded = []() -> const SdlFunctions* {
    void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    static SdlFunctions f;
    bool ok = true;
    auto bind = [&](auto& fn, const char* name) {
      void* sym = dlsym(lib, name);
      ok = ok && sym != nullptr;
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
    };
    bind(f.SetHint, "SDL_SetHint");
    bind(f.InitSubSystem, "SDL_InitSubSystem");
    bind(f.QuitSubSystem, "SDL_QuitSubSystem");
    bind(f.OpenAudioDevice, "SDL_OpenAudioDevice");
    bind(f.CloseAudioDevice, "SDL_CloseAudioDevice");
    bind(f.PauseAudioDevice, "SDL_PauseAudioDevice");
    bind(f.QueueAudio, "SDL_QueueAudio");
    return ok ? &f : nullptr;
  }();
  return loaded;
}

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
  Library& lib = *static_cast<Library*>(user);
  int16_t* out = reinterpret_cast<int16_t*>(bytes);
  int frames = length / 4;
  for (int done = 0; done < frames;) {
    int n = std::min(frames - done, kBlockFrames);
    Mix(lib, out + 2 * done, n);
    done += n;
  }
}

// Opens the default device for 16-bit stereo at `rate`, fed by `callback`
// (null: the caller queues the audio), with the audio subsystem started
// for it; 0 when there is none. The one place the device's format is set.
SDL_AudioDeviceID OpenDefaultDevice(int rate, SDL_AudioCallback callback, void* user) {
  const SdlFunctions* sdl = Sdl();
  if (sdl == nullptr) return 0;
  sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  QuietStderr quiet;
  if (sdl->InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
  SDL_AudioSpec want;
  std::memset(&want, 0, sizeof want);
  want.freq = rate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = callback;
  want.userdata = user;
  SDL_AudioDeviceID device = sdl->OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (device == 0) sdl->QuitSubSystem(SDL_INIT_AUDIO);
  return device;
}

void CloseDefaultDevice(SDL_AudioDeviceID device) {
  Sdl()->CloseAudioDevice(device);  // returns after the callback has finished
  Sdl()->QuitSubSystem(SDL_INIT_AUDIO);
}

void WorkerLoop(Library& lib) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(lib.streamsLock);
      for (auto& entry : lib.streams) entry.second->DecodeAhead(-1);
    }
    std::unique_lock<std::mutex> lock(lib.threadLock);
    lib.threadWake.wait_for(lock, kThreadPeriod,
                            [&] { return lib.stopThreads || lib.workerPoked; });
    lib.workerPoked = false;
    if (lib.stopThreads) return;
  }
}

// Mixes in real time for the outputs that have no device to ask for data.
void PacerLoop(Library& lib) {
  std::vector<int16_t> pcm(2 * kBlockFrames);
  const auto start = std::chrono::steady_clock::now();
  int64_t mixed = 0;
  for (;;) {
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    int64_t due = elapsed.count() * lib.mixRate / 1000000 - mixed;
    while (due > 0) {
      int n = static_cast<int>(std::min<int64_t>(due, kBlockFrames));
      Mix(lib, pcm.data(), n);
      if (lib.output == Output::Wav) lib.wav.Append(pcm.data(), n);
      mixed += n;
      due -= n;
    }
    std::unique_lock<std::mutex> lock(lib.threadLock);
    if (lib.threadWake.wait_for(lock, kThreadPeriod, [&] { return lib.stopThreads; })) return;
  }
}

void StopThreads(Library& lib) {
  {
    std::lock_guard<std::mutex> lock(lib.threadLock);
    lib.stopThreads = true;
    lib.threadWake.notify_all();
  }
  if (lib.pacer.joinable()) lib.pacer.join();
  if (lib.worker.joinable()) lib.worker.join();
  lib.stopThreads = false;
  lib.workerPoked = false;
}

}  // namespace

bool ParseOutput(OutputChoice* choice) {
  const char* v = std::getenv("FSOUND_OUTPUT");
  if (v == nullptr || *v == '\0' || std::strcmp(v, "device") == 0) {
    choice->output = Output::Device;
    return true;
  }
  if (std::strcmp(v, "none") == 0) {
    choice->output = Output::None;
    return true;
  }
  if (std::strncmp(v, "wav:", 4) == 0 && v[4] != '\0') {
    choice->output = Output::Wav;
    choice->wavPath = v + 4;
    return true;
  }
  return false;
}

bool OpenOutput(Library& lib, const OutputChoice& choice) {
  lib.output = choice.output;
  if (choice.output == Output::Device) {
    // Under the manual clock the mix is queued to the device as time passes.
    lib.device = lib.manualClock ? OpenDefaultDevice(lib.mixRate, nullptr, nullptr)
                                 : OpenDefaultDevice(lib.mixRate, &DeviceCallback, &lib);
    if (lib.device == 0) return false;
  }
  if (choice.output == Output::Wav &&
      !(lib.wav.IsOpen() && lib.wav.Path() == choice.wavPath && lib.wav.Rate() == lib.mixRate)) {
    // A first WAV output, or one at another path or rate, starts a new file.
    if (!lib.wav.Open(choice.wavPath, lib.mixRate)) {
      std::fprintf(stderr, "fsound: cannot create %s\n", choice.wavPath.c_str());
      return false;
    }
    lib.wavBaseMs = lib.clockMs;
  }
  lib.mixTimeline = Timeline{lib.clockMs, lib.mixRate, 0};
  if (!lib.manualClock) {
    lib.worker = std::thread(WorkerLoop, std::ref(lib));
    if (choice.output != Output::Device) lib.pacer = std::thread(PacerLoop, std::ref(lib));
  }
  if (lib.device != 0) Sdl()->PauseAudioDevice(lib.device, 0);
  return true;
}

void CloseOutput(Library& lib) {
  if (lib.device != 0) CloseDefaultDevice(lib.device);
  lib.device = 0;
  StopThreads(lib);
}

void PokeWorker(Library& lib) {
  std::lock_guard<std::mutex> lock(lib.threadLock);
  lib.workerPoked = true;
  lib.threadWake.notify_all();
}

void AdvanceManualClock(Library& lib, int ms) {
  lib.clockMs += ms;
  if (!lib.initialised) {
    if (lib.wav.IsOpen()) {
      // Closed: the WAV timeline goes on with silence.
      Timeline t{lib.wavBaseMs, lib.wav.Rate(), lib.wav.Frames()};
      lib.wav.AppendSilence(t.Due(lib.clockMs));
    }
    return;
  }
  const bool toWav = lib.output == Output::Wav;
  // The WAV file keeps its own timeline across closes; other outputs count
  // from FSOUND_Init.
  Timeline wavTimeline{lib.wavBaseMs, lib.wav.Rate(), lib.wav.Frames()};
  Timeline& timeline = toWav ? wavTimeline : lib.mixTimeline;
  for (int64_t due = timeline.Due(lib.clockMs); due > 0;) {
    int n = static_cast<int>(std::min<int64_t>(due, kBlockFrames));
    Mix(lib, lib.pcm.data(), n);
    if (toWav) {
      lib.wav.Append(lib.pcm.data(), n);
    } else if (lib.device != 0) {
      Sdl()->QueueAudio(lib.device, lib.pcm.data(), static_cast<Uint32>(n) * 4);
    }
    timeline.frames += n;
    due -= n;
  }
}

bool ProbeDevice() {
  SDL_AudioDeviceID device = OpenDefaultDevice(44100, nullptr, nullptr);
  if (device != 0) CloseDefaultDevice(device);
  return device != 0;
}

}  // namespace fsound
