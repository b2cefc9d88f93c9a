/*
 * The stand-in sound library: the FSOUND functions that the plugin calls,
 * with real decoding (libsndfile), resampling (libsamplerate) and output
 * (SDL2 audio device, a WAV file, or nothing).
 *
 * Clock. With FSOUND_CLOCK=manual time passes only through
 * FSOUND_Standin_AdvanceClock, which decodes and mixes on the caller's
 * thread; no thread is started. Otherwise time passes in real time: the
 * device's callback (or, for the WAV and `none` outputs, a pacing thread)
 * mixes, and a decode worker fills each stream's ring ahead of it.
 *
 * Locks, always taken in this order:
 *   api      serialises the public calls; the mixer never takes it.
 *   mix      the channels and each stream's play state. The real-time mixer
 *            takes it for one block at a time; no one holds it across file
 *            I/O or decoding (the manual-clock mixer decodes under it, but
 *            then nothing runs concurrently with it).
 *   streams  the table of open streams, against the decode worker.
 *   a stream's decode lock (inside Stream), held while decoding.
 * The real-time mixer allocates nothing and waits on no I/O: it only reads
 * decoded blocks, and plays silence for a stream whose blocks are late.
 */
#include "fsound.h"

#include "fsound_standin.h"
#include "stream.h"
#include "wav_writer.h"

#include <SDL.h>
#include <fcntl.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fsound {
namespace {

// Error codes, with the meaning of the library's error texts.
enum ErrorCode {
  kErrorInitialised = 1,    // "Cannot call this command after FSOUND_Init..."
  kErrorUninitialised = 2,  // "...FSOUND_Init was not called"
  kErrorInitOutput = 3,     // "Error initializing output device."
  kErrorFileNotFound = 9,
  kErrorMemory = 12,
  kErrorInvalidParam = 14,
  kErrorChannelAlloc = 16,  // "Failed to allocate a new channel"
};

constexpr int kMinMixRate = 4000;
constexpr int kMaxMixRate = 192000;
constexpr int kMaxChannels = 4096;
constexpr int kMinFrequency = 100;
constexpr int kMaxFrequency = 705600;
constexpr int kDefaultBufferMs = 200;
constexpr int kMaxBufferMs = 10000;
// Blocks decoded on the caller's thread when a stream opens or seeks, so the
// first device buffer after it already has data.
constexpr int kPrefillBlocks = 4;
constexpr auto kThreadPeriod = std::chrono::milliseconds(5);

enum class Output { Device, Wav, None };

struct Channel {
  Stream* stream = nullptr;  // the stream that plays here, null when free
  bool paused = false;
  int frequency = 44100;     // playback rate in Hz
  int volume = 255;          // 0..255, linear
};

// Frames due on a manual-clock timeline: floor(ms since base × rate / 1000).
struct Timeline {
  int64_t baseMs = 0;
  int rate = 44100;
  int64_t frames = 0;
  int64_t Due(int64_t clockMs) const { return (clockMs - baseMs) * rate / 1000 - frames; }
};

struct Library {
  std::mutex api;
  std::mutex mix;
  std::mutex streamsLock;

  std::atomic<int> lastError{0};
  bool initialised = false;
  int mixRate = 44100;
  bool manualClock = false;
  Output output = Output::None;
  int bufferMs = kDefaultBufferMs;

  std::vector<Channel> channels;                         // under `mix`
  std::map<uintptr_t, std::unique_ptr<Stream>> streams;  // written under api + streamsLock
  uintptr_t nextHandle = 0x10000;  // handles are never reused, so a stale one is refused

  std::vector<float> mixBuffer;  // stereo accumulator, under `mix`
  std::vector<int16_t> pcm;      // the manual-clock mixer's output block

  // Real-time threads.
  std::mutex threadLock;
  std::condition_variable threadWake;
  bool stopThreads = false;
  bool workerPoked = false;
  std::thread worker;
  std::thread pacer;
  SDL_AudioDeviceID device = 0;

  // Manual clock: total milliseconds advanced in this process.
  int64_t clockMs = 0;
  Timeline mixTimeline;  // outputs other than the WAV file, since Init
  WavWriter wav;         // stays open for the process once created
  int64_t wavBaseMs = 0;
};

Library& Lib() {
  static Library* lib = new Library;  // outlives every other static: unloading only closes it
  return *lib;
}

void SetError(int code) { Lib().lastError.store(code, std::memory_order_relaxed); }

bool EnvManualClock() {
  const char* v = std::getenv("FSOUND_CLOCK");
  return v != nullptr && std::strcmp(v, "manual") == 0;
}

int ClampFrequency(int64_t hz, int mixRate) {
  // libsamplerate handles ratios up to 256 either way.
  int64_t lo = std::max<int64_t>(kMinFrequency, (mixRate + 255) / 256);
  int64_t hi = std::min<int64_t>(kMaxFrequency, static_cast<int64_t>(mixRate) * 256);
  return static_cast<int>(std::clamp<int64_t>(hz, lo, hi));
}

Stream* FindStream(Library& lib, FSOUND_STREAM* handle) {
  auto it = lib.streams.find(reinterpret_cast<uintptr_t>(handle));
  return it == lib.streams.end() ? nullptr : it->second.get();
}

void PokeWorker(Library& lib) {
  std::lock_guard<std::mutex> lock(lib.threadLock);
  lib.workerPoked = true;
  lib.threadWake.notify_all();
}

// ---- mixing (mix lock held) ----

// Adds frames to the stereo mix: a mono file on both sides, a file of more
// than two channels by its first two.
void AddFrames(float* acc, const float* in, int channels, int frames, float volume) {
  if (channels == 1) {
    for (int i = 0; i < frames; ++i) {
      float v = in[i] * volume;
      acc[2 * i] += v;
      acc[2 * i + 1] += v;
    }
  } else {
    for (int i = 0; i < frames; ++i) {
      acc[2 * i] += in[i * channels] * volume;
      acc[2 * i + 1] += in[i * channels + 1] * volume;
    }
  }
}

void EndOfStream(Channel& ch) {
  Stream& s = *ch.stream;
  s.SetHeardFrame(s.LengthFrames());
  s.ended = true;
  s.channel = -1;
  ch.stream = nullptr;
}

const DecodedBlock* NextBlock(Library& lib, Stream& s) {
  const DecodedBlock* block = s.Front();
  if (block == nullptr && lib.manualClock) {
    s.DecodeAhead(-1);
    block = s.Front();
  }
  return block;
}

void MixChannel(Library& lib, Channel& ch, float* acc, int frames) {
  Stream& s = *ch.stream;
  const float volume = static_cast<float>(ch.volume) / 255.0f;
  const int nch = s.Channels();
  // At a playback rate equal to the mixing rate the frames are copied as
  // they are; otherwise they go through the resampler. A stream already on
  // the resampler stays on it, so that the input it holds is not skipped.
  const bool direct = ch.frequency == lib.mixRate && !s.resampling;
  const double ratio = static_cast<double>(lib.mixRate) / ch.frequency;
  int done = 0;
  while (done < frames) {
    const DecodedBlock* block = NextBlock(lib, s);
    if (block == nullptr) return;  // not decoded yet: silence, and the time stands
    const int offset = s.FrontOffset();
    const int available = block->frames - offset;
    const float* in = block->samples.data() + static_cast<size_t>(offset) * nch;
    if (direct) {
      if (available == 0) {
        EndOfStream(ch);
        return;
      }
      int n = std::min(available, frames - done);
      AddFrames(acc + 2 * done, in, nch, n, volume);
      s.Consume(n);
      done += n;
      continue;
    }
    if (!s.resampling) {
      src_reset(s.resampler);
      src_set_ratio(s.resampler, ratio);
      s.resampling = true;
      s.resampledFrame = static_cast<double>(block->startFrame + offset);
    }
    SRC_DATA d;
    std::memset(&d, 0, sizeof d);
    d.data_in = in;
    d.input_frames = available;
    d.data_out = s.resampled.data();
    d.output_frames = frames - done;
    d.end_of_input = block->endOfStream ? 1 : 0;
    d.src_ratio = ratio;
    if (src_process(s.resampler, &d) != 0) {
      EndOfStream(ch);
      return;
    }
    AddFrames(acc + 2 * done, s.resampled.data(), nch, static_cast<int>(d.output_frames_gen),
              volume);
    // Consume may hand the block back to the decoder: read it before.
    const int64_t takenIn = block->startFrame + offset + d.input_frames_used;
    const bool last = block->endOfStream;
    if (d.input_frames_used > 0) s.Consume(static_cast<int>(d.input_frames_used), false);
    done += static_cast<int>(d.output_frames_gen);
    // What has been heard is what the output reaches, not the input the
    // resampler has taken in ahead of it.
    s.resampledFrame += static_cast<double>(d.output_frames_gen) / ratio;
    s.SetHeardFrame(std::min(static_cast<int64_t>(s.resampledFrame), takenIn));
    if (last && d.input_frames_used == available && d.output_frames_gen == 0) {
      EndOfStream(ch);
      return;
    }
  }
}

// Mixes `frames` (at most kBlockFrames) frames of 16-bit stereo into `out`.
void MixLocked(Library& lib, int16_t* out, int frames) {
  float* acc = lib.mixBuffer.data();
  std::fill(acc, acc + 2 * frames, 0.0f);
  for (Channel& ch : lib.channels) {
    if (ch.stream != nullptr && !ch.paused) MixChannel(lib, ch, acc, frames);
  }
  // Clipped, then rounded to the nearest step (ties to even): decoded 16-bit
  // samples come back exactly at unity volume.
  const int n = 2 * frames;
  int i = 0;
#if defined(__SSE2__)
  const __m128 scale = _mm_set1_ps(32768.0f);
  const __m128 lo = _mm_set1_ps(-32768.0f);
  const __m128 hi = _mm_set1_ps(32767.0f);
  for (; i + 8 <= n; i += 8) {
    __m128 a = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(acc + i), scale), lo), hi);
    __m128 b = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(acc + i + 4), scale), lo), hi);
    __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
  }
#endif
  for (; i < n; ++i) {
    float v = std::min(std::max(acc[i] * 32768.0f, -32768.0f), 32767.0f);
    out[i] = static_cast<int16_t>(std::lrint(v));
  }
}

void Mix(Library& lib, int16_t* out, int frames) {
  std::lock_guard<std::mutex> lock(lib.mix);
  MixLocked(lib, out, frames);
}

// ---- real-time threads ----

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

// ---- output ----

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

bool OpenDevice(Library& lib, int rate) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  QuietStderr quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = rate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  if (!lib.manualClock) {
    want.callback = &DeviceCallback;
    want.userdata = &lib;
  }
  lib.device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (lib.device == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  return true;
}

void CloseDevice(Library& lib) {
  if (lib.device == 0) return;
  SDL_CloseAudioDevice(lib.device);  // returns after the callback has finished
  lib.device = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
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

// Ends every stream and channel and shuts the outputs (api lock held).
void CloseLocked(Library& lib) {
  CloseDevice(lib);
  StopThreads(lib);
  {
    std::lock_guard<std::mutex> lock(lib.mix);
    lib.channels.clear();
  }
  std::map<uintptr_t, std::unique_ptr<Stream>> closing;
  {
    std::lock_guard<std::mutex> lock(lib.streamsLock);
    closing.swap(lib.streams);
  }
  closing.clear();
  lib.initialised = false;
}

// Reads FSOUND_OUTPUT. False for a value that names no output.
bool ParseOutput(Output* output, std::string* wavPath) {
  const char* v = std::getenv("FSOUND_OUTPUT");
  if (v == nullptr || *v == '\0' || std::strcmp(v, "device") == 0) {
    *output = Output::Device;
    return true;
  }
  if (std::strcmp(v, "none") == 0) {
    *output = Output::None;
    return true;
  }
  if (std::strncmp(v, "wav:", 4) == 0 && v[4] != '\0') {
    *output = Output::Wav;
    *wavPath = v + 4;
    return true;
  }
  return false;
}

// The process-wide library is closed when it is unloaded or the process
// ends, so that the threads stop and the WAV file is complete.
// A call still under way on another thread is not waited for: the WAV
// header is already current after every append.
__attribute__((destructor)) void CloseAtUnload() {
  Library& lib = Lib();
  std::unique_lock<std::mutex> lock(lib.api, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (lib.initialised) CloseLocked(lib);
  lib.wav.Close();
}

}  // namespace
}  // namespace fsound

using fsound::Lib;
using fsound::Library;
using fsound::SetError;
using fsound::Stream;

signed char QV_SOUNDCALL FSOUND_SetOutput(int) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  if (lib.initialised) {
    SetError(fsound::kErrorInitialised);
    return 0;
  }
  // The output is chosen by FSOUND_OUTPUT at FSOUND_Init; every type is taken.
  return 1;
}

signed char QV_SOUNDCALL FSOUND_SetDriver(int driver) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  if (lib.initialised) {
    SetError(fsound::kErrorInitialised);
    return 0;
  }
  if (driver != 0) {  // the default device is the only driver
    SetError(fsound::kErrorInvalidParam);
    return 0;
  }
  return 1;
}

signed char QV_SOUNDCALL FSOUND_Init(int mixRate, int maxChannels, unsigned int) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  if (lib.initialised) return 1;  // already running: what plays goes on
  if (mixRate < fsound::kMinMixRate || mixRate > fsound::kMaxMixRate || maxChannels < 1 ||
      maxChannels > fsound::kMaxChannels) {
    SetError(fsound::kErrorInvalidParam);
    return 0;
  }
  fsound::Output output;
  std::string wavPath;
  if (!fsound::ParseOutput(&output, &wavPath)) {
    std::fprintf(stderr, "fsound: FSOUND_OUTPUT must be device, none or wav:PATH\n");
    SetError(fsound::kErrorInitOutput);
    return 0;
  }
  try {
    {
      std::lock_guard<std::mutex> mixLock(lib.mix);
      lib.channels.assign(static_cast<size_t>(maxChannels), fsound::Channel{});
      lib.mixBuffer.assign(2 * fsound::kBlockFrames, 0.0f);
      lib.pcm.assign(2 * fsound::kBlockFrames, 0);
    }
    lib.mixRate = mixRate;
    lib.manualClock = fsound::EnvManualClock();
    lib.output = output;

    if (output == fsound::Output::Device && !fsound::OpenDevice(lib, mixRate)) {
      SetError(fsound::kErrorInitOutput);
      return 0;
    }
    if (output == fsound::Output::Wav &&
        !(lib.wav.IsOpen() && lib.wav.Path() == wavPath && lib.wav.Rate() == mixRate)) {
      // A first WAV output, or one at another path or rate, starts a new file.
      if (!lib.wav.Open(wavPath, mixRate)) {
        std::fprintf(stderr, "fsound: cannot create %s\n", wavPath.c_str());
        SetError(fsound::kErrorInitOutput);
        return 0;
      }
      lib.wavBaseMs = lib.clockMs;
    }
    lib.mixTimeline = fsound::Timeline{lib.clockMs, mixRate, 0};
    lib.initialised = true;

    if (!lib.manualClock) {
      lib.worker = std::thread(fsound::WorkerLoop, std::ref(lib));
      if (output != fsound::Output::Device)
        lib.pacer = std::thread(fsound::PacerLoop, std::ref(lib));
    }
    if (lib.device != 0) SDL_PauseAudioDevice(lib.device, 0);
  } catch (const std::exception&) {
    fsound::CloseLocked(lib);
    SetError(fsound::kErrorInitOutput);
    return 0;
  }
  return 1;
}

int QV_SOUNDCALL FSOUND_GetError(void) { return Lib().lastError.load(std::memory_order_relaxed); }

void QV_SOUNDCALL FSOUND_Close(void) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  if (!lib.initialised) {
    SetError(fsound::kErrorUninitialised);
    return;
  }
  fsound::CloseLocked(lib);
}

signed char QV_SOUNDCALL FSOUND_Stream_SetBufferSize(int ms) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  // A setting for streams opened later, taken whether or not the library runs.
  if (ms <= 0) {
    SetError(fsound::kErrorInvalidParam);
    return 0;
  }
  lib.bufferMs = std::min(ms, fsound::kMaxBufferMs);
  return 1;
}

FSOUND_STREAM* QV_SOUNDCALL FSOUND_Stream_Open(const char* data, unsigned int mode, int offset,
                                               int length) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  if (!lib.initialised) {
    SetError(fsound::kErrorUninitialised);
    return nullptr;
  }
  if (data == nullptr || offset < 0 || length < 0) {
    SetError(fsound::kErrorInvalidParam);
    return nullptr;
  }
  const char* bytes = data + offset;
  int64_t size = length;
  std::vector<char> owned;
  if ((mode & FSOUND_LOADMEMORY) != 0) {
    if (length == 0) {
      SetError(fsound::kErrorInvalidParam);
      return nullptr;
    }
  } else {
    // `data` names a file: read `length` bytes from `offset` (to its end for 0).
    std::FILE* f = std::fopen(data, "rb");
    if (f == nullptr) {
      SetError(fsound::kErrorFileNotFound);
      return nullptr;
    }
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long end = ok ? std::ftell(f) : -1;
    ok = end >= offset && std::fseek(f, offset, SEEK_SET) == 0;
    if (ok) {
      size = length > 0 ? std::min<int64_t>(length, end - offset) : end - offset;
      try {
        owned.resize(static_cast<size_t>(size));
      } catch (const std::bad_alloc&) {
        std::fclose(f);
        SetError(fsound::kErrorMemory);
        return nullptr;
      }
      ok = std::fread(owned.data(), 1, owned.size(), f) == owned.size();
    }
    std::fclose(f);
    if (!ok) {
      SetError(11);
      return nullptr;
    }
    bytes = owned.data();
  }
  int error = 0;
  std::unique_ptr<Stream> stream = Stream::Open(bytes, size, std::move(owned), lib.bufferMs, &error);
  if (stream == nullptr) {
    SetError(error);
    return nullptr;
  }
  stream->DecodeAhead(fsound::kPrefillBlocks);
  uintptr_t handle = lib.nextHandle;
  try {
    std::lock_guard<std::mutex> streamsLock(lib.streamsLock);
    lib.streams.emplace(handle, std::move(stream));
  } catch (const std::bad_alloc&) {
    SetError(fsound::kErrorMemory);
    return nullptr;
  }
  lib.nextHandle += 16;
  fsound::PokeWorker(lib);
  return reinterpret_cast<FSOUND_STREAM*>(handle);
}

namespace {

// The common opening of the stream calls: the stream, or null with the
// error code set (api lock held).
Stream* CheckedStream(Library& lib, FSOUND_STREAM* handle) {
  if (!lib.initialised) {
    SetError(fsound::kErrorUninitialised);
    return nullptr;
  }
  Stream* s = fsound::FindStream(lib, handle);
  if (s == nullptr) SetError(fsound::kErrorInvalidParam);
  return s;
}

// Takes the stream off the channel it plays on, if any (api lock held).
void LeaveChannel(Library& lib, Stream& s) {
  std::lock_guard<std::mutex> mixLock(lib.mix);
  if (s.channel >= 0) lib.channels[static_cast<size_t>(s.channel)].stream = nullptr;
  s.channel = -1;
}

// The channel record, or null with the error code set (api lock held).
fsound::Channel* CheckedChannel(Library& lib, int channel) {
  if (!lib.initialised) {
    SetError(fsound::kErrorUninitialised);
    return nullptr;
  }
  if (channel < 0 || channel >= static_cast<int>(lib.channels.size())) {
    SetError(fsound::kErrorInvalidParam);
    return nullptr;
  }
  return &lib.channels[static_cast<size_t>(channel)];
}

}  // namespace

int QV_SOUNDCALL FSOUND_Stream_PlayEx(int channel, FSOUND_STREAM* handle, FSOUND_DSPUNIT*,
                                      signed char startPaused) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  Stream* s = CheckedStream(lib, handle);
  if (s == nullptr) return -1;
  const int count = static_cast<int>(lib.channels.size());
  if (channel < FSOUND_FREE || channel >= count) {
    SetError(fsound::kErrorInvalidParam);
    return -1;
  }
  std::lock_guard<std::mutex> mixLock(lib.mix);
  int target = channel;
  if (target == FSOUND_FREE) {
    // A free channel other than its own, so that playing again moves it;
    // its own when no other is free.
    for (int c = 0; c < count && target == FSOUND_FREE; ++c)
      if (lib.channels[c].stream == nullptr) target = c;
    if (target == FSOUND_FREE) target = s->channel;
    if (target == FSOUND_FREE) {
      SetError(fsound::kErrorChannelAlloc);
      return -1;
    }
  }
  fsound::Channel& ch = lib.channels[static_cast<size_t>(target)];
  if (ch.stream != nullptr && ch.stream != s) ch.stream->channel = -1;  // displaced; keeps its time
  if (s->channel >= 0) lib.channels[static_cast<size_t>(s->channel)].stream = nullptr;
  if (s->ended) s->Seek(0);  // a stream that played to its end starts over
  s->resampling = false;
  s->channel = target;
  ch.stream = s;
  ch.paused = startPaused != 0;
  ch.frequency = fsound::ClampFrequency(s->Rate(), lib.mixRate);
  ch.volume = 255;
  return target;
}

int QV_SOUNDCALL FSOUND_Stream_GetLengthMs(FSOUND_STREAM* handle) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  Stream* s = CheckedStream(lib, handle);
  return s == nullptr ? 0 : s->LengthMs();
}

int QV_SOUNDCALL FSOUND_Stream_GetTime(FSOUND_STREAM* handle) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  Stream* s = CheckedStream(lib, handle);
  return s == nullptr ? 0 : s->HeardMs();
}

namespace {

// Moves a stream to `frame` and decodes its first blocks at once, so the
// next device buffer plays from there (api lock held).
void SeekAndPrefill(Library& lib, Stream& s, int64_t frame) {
  {
    std::lock_guard<std::mutex> mixLock(lib.mix);
    s.Seek(frame);
  }
  s.DecodeAhead(fsound::kPrefillBlocks);
  fsound::PokeWorker(lib);
}

}  // namespace

signed char QV_SOUNDCALL FSOUND_Stream_SetTime(FSOUND_STREAM* handle, int ms) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  Stream* s = CheckedStream(lib, handle);
  if (s == nullptr) return 0;
  int64_t clamped = std::clamp(ms, 0, s->LengthMs());
  // The first frame at or after `ms`, so that GetTime reads `ms` back.
  int64_t frame = (clamped * s->Rate() + 999) / 1000;
  SeekAndPrefill(lib, *s, std::min(frame, s->LengthFrames()));
  return 1;
}

signed char QV_SOUNDCALL FSOUND_Stream_Stop(FSOUND_STREAM* handle) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  Stream* s = CheckedStream(lib, handle);
  if (s == nullptr) return 0;
  LeaveChannel(lib, *s);
  SeekAndPrefill(lib, *s, 0);
  return 1;
}

signed char QV_SOUNDCALL FSOUND_Stream_Close(FSOUND_STREAM* handle) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  Stream* s = CheckedStream(lib, handle);
  if (s == nullptr) return 0;
  LeaveChannel(lib, *s);
  std::unique_ptr<Stream> closing;
  {
    std::lock_guard<std::mutex> streamsLock(lib.streamsLock);
    auto it = lib.streams.find(reinterpret_cast<uintptr_t>(handle));
    closing = std::move(it->second);
    lib.streams.erase(it);
  }
  return 1;
}

signed char QV_SOUNDCALL FSOUND_SetPaused(int channel, signed char paused) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  fsound::Channel* ch = CheckedChannel(lib, channel);
  if (ch == nullptr) return 0;
  std::lock_guard<std::mutex> mixLock(lib.mix);
  ch->paused = paused != 0;
  return 1;
}

signed char QV_SOUNDCALL FSOUND_GetPaused(int channel) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  fsound::Channel* ch = CheckedChannel(lib, channel);
  if (ch == nullptr) return 0;
  std::lock_guard<std::mutex> mixLock(lib.mix);
  return ch->paused ? 1 : 0;
}

signed char QV_SOUNDCALL FSOUND_SetFrequency(int channel, int hertz) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  fsound::Channel* ch = CheckedChannel(lib, channel);
  if (ch == nullptr) return 0;
  int frequency = fsound::ClampFrequency(hertz, lib.mixRate);
  std::lock_guard<std::mutex> mixLock(lib.mix);
  if (ch->frequency != frequency && ch->stream != nullptr && ch->stream->resampling)
    src_set_ratio(ch->stream->resampler, static_cast<double>(lib.mixRate) / frequency);
  ch->frequency = frequency;
  return 1;
}

signed char QV_SOUNDCALL FSOUND_SetVolume(int channel, int volume) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  fsound::Channel* ch = CheckedChannel(lib, channel);
  if (ch == nullptr) return 0;
  std::lock_guard<std::mutex> mixLock(lib.mix);
  ch->volume = std::clamp(volume, 0, 255);
  return 1;
}

// ---- extras for the stand-in host, the demo and the tests ----

int FSOUND_Standin_AdvanceClock(int ms) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  bool manual = lib.initialised ? lib.manualClock : fsound::EnvManualClock();
  if (!manual || ms < 0) return 0;
  lib.clockMs += ms;
  if (!lib.initialised) {
    if (lib.wav.IsOpen()) {
      // Closed: the WAV timeline goes on with silence.
      fsound::Timeline t{lib.wavBaseMs, lib.wav.Rate(), lib.wav.Frames()};
      lib.wav.AppendSilence(t.Due(lib.clockMs));
    }
    return 1;
  }
  const bool toWav = lib.output == fsound::Output::Wav;
  // The WAV file keeps its own timeline across closes; other outputs count
  // from FSOUND_Init.
  fsound::Timeline wavTimeline{lib.wavBaseMs, lib.wav.Rate(), lib.wav.Frames()};
  fsound::Timeline& timeline = toWav ? wavTimeline : lib.mixTimeline;
  for (int64_t due = timeline.Due(lib.clockMs); due > 0;) {
    int n = static_cast<int>(std::min<int64_t>(due, fsound::kBlockFrames));
    fsound::Mix(lib, lib.pcm.data(), n);
    if (toWav) {
      lib.wav.Append(lib.pcm.data(), n);
    } else if (lib.device != 0) {
      SDL_QueueAudio(lib.device, lib.pcm.data(), static_cast<Uint32>(n) * 4);
    }
    timeline.frames += n;
    due -= n;
  }
  return 1;
}

int FSOUND_Standin_ManualClock(void) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  return (lib.initialised ? lib.manualClock : fsound::EnvManualClock()) ? 1 : 0;
}

int FSOUND_Standin_DeviceAvailable(void) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  if (lib.initialised && lib.device != 0) return 1;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  fsound::QuietStderr quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = 44100;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (device != 0) SDL_CloseAudioDevice(device);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return device != 0 ? 1 : 0;
}
