/*
 * The FSOUND entry points of the stand-in sound library. Each takes the api
 * lock, checks its arguments and the library's state, and delegates to the
 * steps in library.cpp; a failure sets the code FSOUND_GetError returns.
 */
#include "fsound.h"

#include <algorithm>

#include "library.h"

using fsound::Channel;
using fsound::Lib;
using fsound::Library;
using fsound::SetError;
using fsound::Stream;

// Refused once the library runs, because Start has opened the output by then. A success leaves the
// last error code as it was.
signed char QV_SOUNDCALL FSOUND_SetOutput(int) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  if (lib.initialised) {
    SetError(QV_FSERR_AFTER_INIT);
    return 0;
  }
  // The output is chosen by FSOUND_OUTPUT at FSOUND_Init; every type is taken.
  return 1;
}

signed char QV_SOUNDCALL FSOUND_SetDriver(int driver) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  if (lib.initialised) {
    SetError(QV_FSERR_AFTER_INIT);
    return 0;
  }
  if (driver != 0) {  // the default device is the only driver
    SetError(QV_FSERR_INVALID_PARAM);
    return 0;
  }
  return 1;
}

signed char QV_SOUNDCALL FSOUND_Init(int mixRate, int maxChannels, unsigned int) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  if (lib.initialised) return 1;  // already running: what plays goes on
  // Reached only when the library is closed, so a second call with an out-of-range rate still
  // returns 1. Both limits are themselves accepted: 4000 passes, 3999 does not.
  if (mixRate < fsound::kMinMixRate || mixRate > fsound::kMaxMixRate || maxChannels < 1 ||
      maxChannels > fsound::kMaxChannels) {
    SetError(QV_FSERR_INVALID_PARAM);
    return 0;
  }
  const int error = fsound::Start(lib, mixRate, maxChannels);
  if (error != QV_FSERR_NONE) SetError(error);
  return error == QV_FSERR_NONE ? 1 : 0;
}

// Takes no lock, so it never waits for a long call on another thread; the code is atomic.
// Successful calls here don't clear it, so read it only after a call has reported failure.
int QV_SOUNDCALL FSOUND_GetError(void) { return Lib().lastError.load(std::memory_order_relaxed); }

void QV_SOUNDCALL FSOUND_Close(void) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  if (!lib.initialised) {
    SetError(QV_FSERR_NOT_INITIALISED);
    return;
  }
  // Shut clears the channels before it frees the streams, so no channel is left pointing at a
  // freed stream.
  fsound::Shut(lib);
}

signed char QV_SOUNDCALL FSOUND_Stream_SetBufferSize(int ms) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  // A setting for streams opened later, taken whether or not the library runs.
  if (ms <= 0) {
    SetError(QV_FSERR_INVALID_PARAM);
    return 0;
  }
  // A longer setting is cut, not refused: 20000 is stored as 10000.
  lib.bufferMs = std::min(ms, fsound::kMaxBufferMs);
  return 1;
}

FSOUND_STREAM* QV_SOUNDCALL FSOUND_Stream_Open(const char* data, unsigned int mode, int offset,
                                               int length) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  if (!lib.initialised) {
    SetError(QV_FSERR_NOT_INITIALISED);
    return nullptr;
  }
  // A length of 0 passes here: for a file it means up to the end, while StreamBytes refuses it
  // with FSOUND_LOADMEMORY.
  if (data == nullptr || offset < 0 || length < 0) {
    SetError(QV_FSERR_INVALID_PARAM);
    return nullptr;
  }
  const char* bytes = nullptr;
  int64_t size = 0;
  // Filled only when `data` names a file; with FSOUND_LOADMEMORY it stays empty and `bytes` points
  // into the caller's memory.
  std::vector<char> owned;
  FSOUND_STREAM* handle = nullptr;
  int error = fsound::StreamBytes(data, mode, offset, length, &owned, &bytes, &size);
  // Moving the vector keeps its heap buffer, so `bytes` still points at the file's contents after
  // the move.
  if (error == QV_FSERR_NONE)
    error = fsound::AddStream(lib, bytes, size, std::move(owned), &handle);
  if (error != QV_FSERR_NONE) {
    SetError(error);
    return nullptr;
  }
  return handle;
}

int QV_SOUNDCALL FSOUND_Stream_PlayEx(int channel, FSOUND_STREAM* handle, FSOUND_DSPUNIT*,
                                      signed char startPaused) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  Stream* s = fsound::CheckedStream(lib, handle);
  // CheckedStream has already set the error code. The result is -1 because 0 is a valid channel.
  if (s == nullptr) return -1;
  int played = -1;
  // FSOUND_FREE takes the first channel without a stream, or the stream's own if none is free. A
  // named channel displaces whatever other stream plays there.
  const int error = fsound::PlayStream(lib, *s, channel, startPaused != 0, &played);
  if (error != QV_FSERR_NONE) {
    SetError(error);
    return -1;
  }
  return played;
}

int QV_SOUNDCALL FSOUND_Stream_GetLengthMs(FSOUND_STREAM* handle) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  Stream* s = fsound::CheckedStream(lib, handle);
  return s == nullptr ? 0 : s->LengthMs();
}

int QV_SOUNDCALL FSOUND_Stream_GetTime(FSOUND_STREAM* handle) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  Stream* s = fsound::CheckedStream(lib, handle);
  return s == nullptr ? 0 : s->HeardMs();
}

signed char QV_SOUNDCALL FSOUND_Stream_SetTime(FSOUND_STREAM* handle, int ms) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  Stream* s = fsound::CheckedStream(lib, handle);
  if (s == nullptr) return 0;
  // Held in 64 bits because the product below outgrows an int: 60000 ms at 44100 Hz gives
  // 2646000000.
  int64_t clamped = std::clamp(ms, 0, s->LengthMs());
  // The first frame at or after `ms`, so that GetTime reads `ms` back.
  int64_t frame = (clamped * s->Rate() + 999) / 1000;
  // At 22050 Hz, 10 ms falls on frame 220.5 and rounds up to 221; the min keeps a rounded-up frame
  // within the stream.
  fsound::SeekAndPrefill(lib, *s, std::min(frame, s->LengthFrames()));
  return 1;
}

signed char QV_SOUNDCALL FSOUND_Stream_Stop(FSOUND_STREAM* handle) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  Stream* s = fsound::CheckedStream(lib, handle);
  if (s == nullptr) return 0;
  // Leaving the channel comes first: otherwise the mixer could play the stream's beginning after
  // the seek. The prefill then readies it for the next play.
  fsound::LeaveChannel(lib, *s);
  fsound::SeekAndPrefill(lib, *s, 0);
  return 1;
}

signed char QV_SOUNDCALL FSOUND_Stream_Close(FSOUND_STREAM* handle) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  // RemoveStream uses its lookup result unchecked, so an unknown handle must be turned away here.
  if (fsound::CheckedStream(lib, handle) == nullptr) return 0;
  fsound::RemoveStream(lib, handle);
  return 1;
}

signed char QV_SOUNDCALL FSOUND_SetPaused(int channel, signed char paused) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  Channel* ch = fsound::CheckedChannel(lib, channel);
  if (ch == nullptr) return 0;
  // Taken after api, as the lock order demands. The pointer stays valid meanwhile, since the
  // channel table is rebuilt or cleared only under api.
  std::lock_guard<std::mutex> mixLock(lib.mix);
  ch->paused = paused != 0;
  return 1;
}

signed char QV_SOUNDCALL FSOUND_GetPaused(int channel) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  Channel* ch = fsound::CheckedChannel(lib, channel);
  if (ch == nullptr) return 0;
  std::lock_guard<std::mutex> mixLock(lib.mix);
  return ch->paused ? 1 : 0;
}

signed char QV_SOUNDCALL FSOUND_SetFrequency(int channel, int hertz) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  Channel* ch = fsound::CheckedChannel(lib, channel);
  if (ch == nullptr) return 0;
  // Takes the mix lock itself, so it must not be held here. At a mixing rate of 44100 the result
  // is kept within 173 to 705600 Hz, so 50 becomes 173.
  fsound::SetChannelFrequency(lib, *ch, hertz);
  return 1;
}

signed char QV_SOUNDCALL FSOUND_SetVolume(int channel, int volume) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  Channel* ch = fsound::CheckedChannel(lib, channel);
  if (ch == nullptr) return 0;
  // Also takes the mix lock itself. The volume is clamped, so 300 becomes 255, and the gain moves
  // there in equal steps over the ramp, 220 frames at 44100 Hz.
  fsound::SetChannelVolume(lib, *ch, volume);
  return 1;
}
