/*
 * The library state and the steps the entry points delegate to: starting
 * and shutting the library, opening, playing, seeking and closing streams,
 * and the channel settings.
 */
#include "library.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mixer.h"
#include "output.h"

namespace fsound {
namespace {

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

// The process-wide library is closed when it is unloaded or the process
// ends, so that the threads stop and the WAV file is complete.
// A call still under way on another thread is not waited for: the WAV
// header is already current after every append.
__attribute__((destructor)) void CloseAtUnload() {
  Library& lib = Lib();
  std::unique_lock<std::mutex> lock(lib.api, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (lib.initialised) Shut(lib);
  lib.wav.Close();
}

}  // namespace

Library& Lib() {
  static Library* lib = new Library;  // outlives every other static: unloading only closes it
  return *lib;
}

void SetError(int code) { Lib().lastError.store(code, std::memory_order_relaxed); }

bool EnvManualClock() {
  const char* v = std::getenv("FSOUND_CLOCK");
  return v != nullptr && std::strcmp(v, "manual") == 0;
}

bool ManualClock(const Library& lib) {
  return lib.initialised ? lib.manualClock : EnvManualClock();
}

int Start(Library& lib, int mixRate, int maxChannels) {
  OutputChoice choice;
  if (!ParseOutput(&choice)) {
    std::fprintf(stderr, "fsound: FSOUND_OUTPUT must be device, none or wav:PATH\n");
    return QV_FSERR_INIT_OUTPUT;
  }
  try {
    {
      std::lock_guard<std::mutex> mixLock(lib.mix);
      lib.rampFrames = std::max(1, mixRate * kRampMs / 1000);
      Channel idle;
      idle.tail.assign(2 * static_cast<size_t>(lib.rampFrames), 0.0f);
      lib.channels.assign(static_cast<size_t>(maxChannels), idle);
      lib.mixBuffer.assign(2 * kBlockFrames, 0.0f);
      lib.gainBuffer.assign(kBlockFrames, 0.0f);
      lib.pcm.assign(2 * kBlockFrames, 0);
    }
    lib.mixRate = mixRate;
    lib.manualClock = EnvManualClock();
    if (!OpenOutput(lib, choice)) return QV_FSERR_INIT_OUTPUT;
    lib.initialised = true;
  } catch (const std::exception&) {
    Shut(lib);
    return QV_FSERR_INIT_OUTPUT;
  }
  return QV_FSERR_NONE;
}

void Shut(Library& lib) {
  CloseOutput(lib);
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

int StreamBytes(const char* data, unsigned int mode, int offset, int length,
                std::vector<char>* owned, const char** bytes, int64_t* size) {
  *bytes = data + offset;
  *size = length;
  if ((mode & FSOUND_LOADMEMORY) != 0) return length == 0 ? QV_FSERR_INVALID_PARAM : QV_FSERR_NONE;
  // `data` names a file: read `length` bytes from `offset` (to its end for 0).
  std::FILE* f = std::fopen(data, "rb");
  if (f == nullptr) return QV_FSERR_FILE_NOT_FOUND;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  long end = ok ? std::ftell(f) : -1;
  ok = end >= offset && std::fseek(f, offset, SEEK_SET) == 0;
  if (ok) {
    *size = length > 0 ? std::min<int64_t>(length, end - offset) : end - offset;
    try {
      owned->resize(static_cast<size_t>(*size));
    } catch (const std::bad_alloc&) {
      std::fclose(f);
      return QV_FSERR_MEMORY;
    }
    ok = std::fread(owned->data(), 1, owned->size(), f) == owned->size();
  }
  std::fclose(f);
  if (!ok) return QV_FSERR_LOADING;
  *bytes = owned->data();
  return QV_FSERR_NONE;
}

int AddStream(Library& lib, const char* bytes, int64_t size, std::vector<char> owned,
              FSOUND_STREAM** handle) {
  int error = QV_FSERR_NONE;
  std::unique_ptr<Stream> stream =
      Stream::Open(bytes, size, std::move(owned), lib.bufferMs, &error);
  if (stream == nullptr) return error;
  stream->DecodeAhead(kPrefillBlocks);
  uintptr_t key = lib.nextHandle;
  try {
    std::lock_guard<std::mutex> streamsLock(lib.streamsLock);
    lib.streams.emplace(key, std::move(stream));
  } catch (const std::bad_alloc&) {
    return QV_FSERR_MEMORY;
  }
  lib.nextHandle += 16;
  PokeWorker(lib);
  *handle = reinterpret_cast<FSOUND_STREAM*>(key);
  return QV_FSERR_NONE;
}

void RemoveStream(Library& lib, FSOUND_STREAM* handle) {
  auto it = lib.streams.find(reinterpret_cast<uintptr_t>(handle));
  LeaveChannel(lib, *it->second);
  std::unique_ptr<Stream> closing;
  {
    std::lock_guard<std::mutex> streamsLock(lib.streamsLock);
    closing = std::move(it->second);
    lib.streams.erase(it);
  }
}

Stream* CheckedStream(Library& lib, FSOUND_STREAM* handle) {
  if (!lib.initialised) {
    SetError(QV_FSERR_NOT_INITIALISED);
    return nullptr;
  }
  Stream* s = FindStream(lib, handle);
  if (s == nullptr) SetError(QV_FSERR_INVALID_PARAM);
  return s;
}

Channel* CheckedChannel(Library& lib, int channel) {
  if (!lib.initialised) {
    SetError(QV_FSERR_NOT_INITIALISED);
    return nullptr;
  }
  if (channel < 0 || channel >= static_cast<int>(lib.channels.size())) {
    SetError(QV_FSERR_INVALID_PARAM);
    return nullptr;
  }
  return &lib.channels[static_cast<size_t>(channel)];
}

int PlayStream(Library& lib, Stream& s, int channel, bool startPaused, int* played) {
  const int count = static_cast<int>(lib.channels.size());
  if (channel < FSOUND_FREE || channel >= count) return QV_FSERR_INVALID_PARAM;
  std::lock_guard<std::mutex> mixLock(lib.mix);
  int target = channel;
  if (target == FSOUND_FREE) {
    // A free channel other than its own, so that playing again moves it;
    // its own when no other is free.
    for (int c = 0; c < count && target == FSOUND_FREE; ++c)
      if (lib.channels[c].stream == nullptr) target = c;
    if (target == FSOUND_FREE) target = s.channel;
    if (target == FSOUND_FREE) return QV_FSERR_CHANNEL_ALLOC;
  }
  Channel& ch = lib.channels[static_cast<size_t>(target)];
  if (ch.stream != nullptr && ch.stream != &s)
    ch.stream->channel = -1;  // displaced; keeps its time
  if (s.channel >= 0) lib.channels[static_cast<size_t>(s.channel)].stream = nullptr;
  if (s.ended) s.Seek(0);  // a stream that played to its end starts over
  s.resampling = false;
  s.channel = target;
  ch.stream = &s;
  ch.paused = startPaused;
  ch.frequency = ClampFrequency(s.Rate(), lib.mixRate);
  ch.volume = 255;
  ch.gain = 1.0f;
  ch.gainLeft = 0;
  *played = target;
  return QV_FSERR_NONE;
}

void LeaveChannel(Library& lib, Stream& s) {
  std::lock_guard<std::mutex> mixLock(lib.mix);
  if (s.channel >= 0) lib.channels[static_cast<size_t>(s.channel)].stream = nullptr;
  s.channel = -1;
}

void SeekAndPrefill(Library& lib, Stream& s, int64_t frame) {
  {
    std::lock_guard<std::mutex> mixLock(lib.mix);
    // A playing stream's cut-off audio fades out as the new position fades in.
    if (s.channel >= 0) RenderTail(lib, lib.channels[static_cast<size_t>(s.channel)]);
    s.Seek(frame);
  }
  s.DecodeAhead(kPrefillBlocks);
  PokeWorker(lib);
}

void SetChannelFrequency(Library& lib, Channel& ch, int hertz) {
  int frequency = ClampFrequency(hertz, lib.mixRate);
  std::lock_guard<std::mutex> mixLock(lib.mix);
  if (ch.frequency != frequency && ch.stream != nullptr && ch.stream->resampling)
    src_set_ratio(ch.stream->resampler, static_cast<double>(lib.mixRate) / frequency);
  ch.frequency = frequency;
}

void SetChannelVolume(Library& lib, Channel& ch, int volume) {
  std::lock_guard<std::mutex> mixLock(lib.mix);
  ch.volume = std::clamp(volume, 0, 255);
  // From the gain now to the new one over one ramp.
  ch.gainLeft = lib.rampFrames;
  ch.gainStep =
      (static_cast<float>(ch.volume) / 255.0f - ch.gain) / static_cast<float>(lib.rampFrames);
}

}  // namespace fsound
