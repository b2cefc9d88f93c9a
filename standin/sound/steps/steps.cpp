/*
 * The steps the entry points delegate to: setting up and clearing the
 * channels, opening, playing, seeking and closing streams, and the channel
 * settings.
 */
#include "standin/sound/steps/steps.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>

#include "platform/fsound_errors.h"
#include "standin/sound/render/channel_render.h"

namespace fsound {
namespace {

// The magnitude of a playback rate, clamped to what the resampler handles.
int ClampFrequency(int64_t hz, int mixRate) {
  // The resampler handles ratios up to 256 either way.
  int64_t lo = std::max<int64_t>(kMinFrequency, (mixRate + 255) / 256);
  int64_t hi = std::min<int64_t>(kMaxFrequency, static_cast<int64_t>(mixRate) * 256);
  return static_cast<int>(std::clamp<int64_t>(hz < 0 ? -hz : hz, lo, hi));
}

Stream* FindStream(Library& lib, FSOUND_STREAM* handle) {
  auto it = lib.streams.find(reinterpret_cast<uintptr_t>(handle));
  return it == lib.streams.end() ? nullptr : it->second.get();
}

// Marks a stream's time keeps: enough for every mixed block within the
// latency, down to blocks of a millisecond.
size_t MarkCapacity(const Library& lib) {
  return lib.latencyMs == 0 ? 4 : 2 * static_cast<size_t>(lib.latencyMs) + 16;
}

int NextChannelHandle(Library& lib) {
  const int handle = lib.nextChannelHandle;
  lib.nextChannelHandle = handle == INT_MAX ? kFirstChannelHandle : handle + 1;
  return handle;
}

// Takes the stream off `ch`: the channel falls silent (over a fade with
// `fade`, otherwise at once) and its handle dies, and the stream's time
// stays where it was heard (running on for what is still in the output). A
// later play starts at `resume`. Mix lock held.
void Detach(Library& lib, Channel& ch, int64_t resume, bool fade) {
  Stream& s = *ch.stream;
  const int64_t heard = s.HeardFrame();
  if (fade) RenderTail(lib, ch);
  s.heardTime.Reach(lib.outputFrame, heard);
  s.state = Stream::State::Idle;
  s.channel = -1;
  ch.stream = nullptr;
  ch.handle = 0;
  s.Seek(resume);
}

// The frequency a play of `s` sets on its channel. Mix lock held.
int PlayFrequency(const Library& lib, const Stream& s) {
  return s.state == Stream::State::Ended ? s.endFrequency : ClampFrequency(s.Rate(), lib.mixRate);
}

// What playing `s` at `frequency` lacks, when it plays through the
// converter at all. Mix lock held.
Resampler::Lack ConversionLack(const Library& lib, const Stream& s, int frequency) {
  if (frequency < 0 || frequency == lib.mixRate) return Resampler::Lack{};
  return s.resampler.Lacks(lib.mixRate, frequency);
}

// Makes what `lack` names for `s` at `frequency`, without the mix lock, so
// that neither the mix waits while the heap is used nor the mix itself
// uses it. QV_FSERR_MEMORY when it cannot.
int MakeConversion(const Library& lib, const Stream& s, int frequency, Resampler::Lack lack,
                   Resampler::Made* made) {
  if (!lack.buffers && !lack.converter) return QV_FSERR_NONE;
  try {
    s.resampler.Make(lack, lib.mixRate, frequency, made);
  } catch (const std::bad_alloc&) {
    return QV_FSERR_MEMORY;
  }
  return QV_FSERR_NONE;
}

// Sets a channel's playback rate, whose converter `s` has been offered.
// Mix lock held. Returns the stream when it moved and must be refilled
// (Refill, after the mix lock is released), otherwise null.
Stream* SetChannelFrequency(Library& lib, Channel& ch, int frequency) {
  Stream& s = *ch.stream;
  Stream* moved = nullptr;
  if (ch.frequency >= 0 && frequency < 0) {
    // Backwards: the sound fades out, and the time jumps ahead by what the
    // stream holds decoded, from where it then runs back.
    const int64_t heard = s.HeardFrame();
    RenderTail(lib, ch);
    s.heardTime.Reach(lib.outputFrame, heard);
    const int64_t ahead =
        std::max<int64_t>(0, std::min(heard + s.BufferFrames(), s.LengthFrames() - 1));
    s.reverseFrame = static_cast<double>(ahead);
    s.SetHeardFrame(ahead);
    s.heardTime.Reach(lib.outputFrame, ahead);
  } else if (ch.frequency < 0 && frequency >= 0) {
    // Forwards again from where the time has run back to.
    const int64_t frame = static_cast<int64_t>(s.reverseFrame);
    s.Seek(frame);
    s.heardTime.Reach(lib.outputFrame, frame);
    moved = &s;
  }
  ch.frequency = frequency;
  return moved;
}

}  // namespace

void SetUpMixing(Library& lib, int mixRate, int maxChannels, int latencyMs) {
  std::lock_guard<std::mutex> mixLock(lib.mix);
  lib.latencyMs = latencyMs;
  lib.mixRate = mixRate;
  lib.rampFrames = std::max(1, mixRate * kRampMs / 1000);
  Channel idle;
  idle.tail.assign(2 * static_cast<size_t>(lib.rampFrames), 0.0f);
  lib.channels.assign(static_cast<size_t>(maxChannels), idle);
  lib.mixBuffer.assign(2 * static_cast<size_t>(kBlockFrames), 0.0f);
  lib.gainBuffer.assign(kBlockFrames, 0.0f);
  lib.pcm.assign(2 * static_cast<size_t>(kBlockFrames), 0);
  lib.lagFrames = static_cast<int>(static_cast<int64_t>(lib.latencyMs) * mixRate / 1000);
  lib.delay.assign(2 * static_cast<size_t>(lib.lagFrames), 0);
  lib.delayAt = 0;
  for (auto& entry : lib.streams) entry.second->heardTime.Reserve(MarkCapacity(lib));
}

void SilenceChannels(Library& lib) {
  std::lock_guard<std::mutex> mixLock(lib.mix);
  for (Channel& ch : lib.channels)
    if (ch.stream != nullptr) Detach(lib, ch, ch.stream->HeardFrame(), true);
}

void ClearChannelsAndStreams(Library& lib) {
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
}

void Refill(Library& lib, Stream& s) {
  s.DecodeAhead(kPrefillBlocks);
  PokeWorker(lib);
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
  uintptr_t key = lib.nextHandle;
  try {
    stream->heardTime.Reserve(MarkCapacity(lib));
    stream->DecodeAhead(kPrefillBlocks);
    std::lock_guard<std::mutex> streamsLock(lib.streamsLock);
    lib.streams.emplace(key, std::move(stream));
  } catch (const std::bad_alloc&) {
    return QV_FSERR_MEMORY;
  }
  lib.nextHandle += 16;
  PokeWorker(lib);
  // A handle is a number that the caller only hands back, never a pointer
  // to anything.
  *handle = reinterpret_cast<FSOUND_STREAM*>(key);  // NOLINT(performance-no-int-to-ptr)
  return QV_FSERR_NONE;
}

void RemoveStream(Library& lib, FSOUND_STREAM* handle) {
  auto it = lib.streams.find(reinterpret_cast<uintptr_t>(handle));
  {
    std::lock_guard<std::mutex> mixLock(lib.mix);
    Stream& s = *it->second;
    if (s.state == Stream::State::Playing) {
      Channel& ch = lib.channels[static_cast<size_t>(s.channel)];
      ch.stream = nullptr;
      ch.handle = 0;
    }
  }
  std::unique_ptr<Stream> closing;
  {
    std::lock_guard<std::mutex> streamsLock(lib.streamsLock);
    closing = std::move(it->second);
    lib.streams.erase(it);
  }
}

Stream* CheckedStream(Library& lib, FSOUND_STREAM* handle) {
  if (handle == nullptr) {
    SetError(QV_FSERR_INVALID_PARAM);
    return nullptr;
  }
  if (!lib.initialised) {
    SetError(QV_FSERR_NOT_INITIALISED);
    return nullptr;
  }
  Stream* s = FindStream(lib, handle);
  if (s == nullptr) SetError(QV_FSERR_INVALID_PARAM);
  return s;
}

Channel* CheckedChannel(Library& lib, int handle) {
  if (!lib.initialised) {
    SetError(QV_FSERR_NOT_INITIALISED);
    return nullptr;
  }
  if (handle >= kFirstChannelHandle)
    for (Channel& ch : lib.channels)
      if (ch.handle == handle) return &ch;
  SetError(QV_FSERR_INVALID_PARAM);
  return nullptr;
}

int PlayStream(Library& lib, Stream& s, int channel, bool startPaused, int* played) {
  const int count = static_cast<int>(lib.channels.size());
  if (channel < FSOUND_FREE || channel >= count) return QV_FSERR_INVALID_PARAM;
  // Declared before the lock, so that what Offer displaces is freed after it.
  Resampler::Made made;
  std::unique_lock<std::mutex> mixLock(lib.mix);
  if (s.state == Stream::State::Playing) {  // it plays on where it is
    *played = lib.channels[static_cast<size_t>(s.channel)].handle;
    return QV_FSERR_NONE;
  }
  // A stream on no channel is left alone by the mix, so its rate and what
  // it lacks stay as read here while the converter is made.
  const int frequency = PlayFrequency(lib, s);
  const Resampler::Lack lack = ConversionLack(lib, s, frequency);
  mixLock.unlock();
  const int error = MakeConversion(lib, s, frequency, lack, &made);
  if (error != QV_FSERR_NONE) return error;
  mixLock.lock();
  s.resampler.Offer(&made);
  const bool afterEnd = s.state == Stream::State::Ended;
  int target = channel;
  if (target == FSOUND_FREE) {
    if (afterEnd && s.endChannel >= 0 && s.endChannel < count &&
        lib.channels[static_cast<size_t>(s.endChannel)].stream == nullptr)
      target = s.endChannel;
    for (int c = 0; c < count && target == FSOUND_FREE; ++c)
      if (lib.channels[static_cast<size_t>(c)].stream == nullptr) target = c;
    if (target == FSOUND_FREE) return QV_FSERR_CHANNEL_ALLOC;
  }
  Channel& ch = lib.channels[static_cast<size_t>(target)];
  if (ch.stream != nullptr) Detach(lib, ch, ch.stream->HeardFrame(), false);  // displaced
  s.state = Stream::State::Playing;
  s.channel = target;
  s.resampling = false;
  s.heardTime.Jump(lib.outputFrame, s.HeardFrame());
  ch.stream = &s;
  ch.handle = NextChannelHandle(lib);
  ch.paused = startPaused;
  ch.frequency = frequency;
  ch.volume = afterEnd ? s.endVolume : 255;
  ch.gain = static_cast<float>(ch.volume) / 256.0f;
  ch.gainLeft = 0;
  *played = ch.handle;
  return QV_FSERR_NONE;
}

void StopStream(Library& lib, Stream& s) {
  {
    std::lock_guard<std::mutex> mixLock(lib.mix);
    if (s.state != Stream::State::Playing) return;
    Detach(lib, lib.channels[static_cast<size_t>(s.channel)], 0, false);
  }
  Refill(lib, s);
}

void SeekStream(Library& lib, Stream& s, int ms) {
  const int64_t frame =
      std::min((static_cast<int64_t>(ms) * s.Rate() + 999) / 1000, s.LengthFrames());
  // In real time a playing stream's new place is decoded before the seek
  // takes effect, so that no mix falls between and plays silence. (The
  // manual clock decodes what a mix needs when it needs it.)
  bool staged = false;
  uint32_t stagedGeneration = 0;
  if (!lib.manualClock) {
    std::unique_lock<std::mutex> mixLock(lib.mix);
    const bool playing = s.state == Stream::State::Playing &&
                         lib.channels[static_cast<size_t>(s.channel)].frequency >= 0;
    mixLock.unlock();
    if (playing) {
      stagedGeneration = s.StageSeek(frame);
      staged = true;
    }
  }
  {
    std::lock_guard<std::mutex> mixLock(lib.mix);
    if (s.state == Stream::State::Playing) {
      Channel& ch = lib.channels[static_cast<size_t>(s.channel)];
      s.heardTime.Jump(lib.outputFrame, frame);
      if (ch.frequency < 0) {  // running back: only the time moves
        s.reverseFrame = static_cast<double>(frame);
        s.SetHeardFrame(frame);
        return;
      }
      // The cut-off audio fades out as the new position fades in.
      RenderTail(lib, ch);
      if (!staged || !s.CommitSeek(stagedGeneration, frame)) s.Seek(frame);
    } else {
      // After the end the time stays at the length; the next play starts
      // from here.
      if (s.state != Stream::State::Ended) s.heardTime.Jump(lib.outputFrame, frame);
      s.Seek(frame);
    }
  }
  Refill(lib, s);
}

int HeardMs(Library& lib, const Stream& s) {
  std::lock_guard<std::mutex> mixLock(lib.mix);
  const int64_t frame =
      std::clamp<int64_t>(s.heardTime.At(lib.outputFrame - lib.lagFrames), 0, s.LengthFrames());
  return static_cast<int>(frame * 1000 / s.Rate());
}

int SetFrequency(Library& lib, int handle, int hertz) {
  // Declared before the lock, so that what Offer displaces is freed after it.
  Resampler::Made made;
  std::unique_lock<std::mutex> mixLock(lib.mix);
  Channel* ch = CheckedChannel(lib, handle);
  if (ch == nullptr) return lib.lastError.load(std::memory_order_relaxed);
  const int magnitude = ClampFrequency(hertz, lib.mixRate);
  const int frequency = hertz < 0 ? -magnitude : magnitude;
  Stream* s = ch->stream;
  const Resampler::Lack lack = ConversionLack(lib, *s, frequency);
  if (lack.buffers || lack.converter) {
    mixLock.unlock();
    const int error = MakeConversion(lib, *s, frequency, lack, &made);
    if (error != QV_FSERR_NONE) return error;
    mixLock.lock();
    // The stream may have played to its end meanwhile.
    ch = CheckedChannel(lib, handle);
    if (ch == nullptr) return lib.lastError.load(std::memory_order_relaxed);
    s->resampler.Offer(&made);
  }
  Stream* moved = SetChannelFrequency(lib, *ch, frequency);
  mixLock.unlock();
  if (moved != nullptr) Refill(lib, *moved);
  return QV_FSERR_NONE;
}

void SetChannelVolume(Library& lib, Channel& ch, int volume) {
  ch.volume = std::clamp(volume, 0, 255);
  // From the gain now to the new one over one ramp.
  ch.gainLeft = lib.rampFrames;
  ch.gainStep =
      (static_cast<float>(ch.volume) / 256.0f - ch.gain) / static_cast<float>(lib.rampFrames);
}

}  // namespace fsound
