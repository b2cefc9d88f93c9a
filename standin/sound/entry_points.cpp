/*
 * The FSOUND entry points of the stand-in sound library (declared in
 * platform/fsound.h). Each takes the api lock, checks its arguments and the
 * library's state, and delegates to the steps (steps/) or, to start and
 * shut the library, to run/lifecycle.h. A failure sets the code
 * FSOUND_GetError returns; a success clears it, as the real library's calls
 * do (FSOUND_SetOutput leaves it, and an open that succeeds leaves 14
 * behind).
 */
#include <algorithm>
#include <cstdio>

#include "platform/fsound.h"
#include "platform/fsound_errors.h"
#include "standin/sound/run/lifecycle.h"
#include "standin/sound/state/library.h"
#include "standin/sound/steps/steps.h"

using fsound::Channel;
using fsound::Lib;
using fsound::Library;
using fsound::SetError;
using fsound::Stream;

namespace {

// Sets the error code for a call's outcome and gives back `result`.
template <typename T>
T Outcome(int error, T result) {
  SetError(error);
  return result;
}

#if defined(_WIN32)
// The Windows DLL (standin\\fmod.dll) says what it is at the first
// FSOUND_Init, so that nobody takes it for the real library in the host's
// folder. Under the api lock.
void SayWhatThisIs() {
  static bool said = false;
  if (said) return;
  said = true;
  std::fputs(
      "fsound: this is the QV_SndHub stand-in sound library, not FMOD: it plays into a WAV "
      "file or to nothing, never to a sound device\n",
      stderr);
  std::fflush(stderr);
}
#endif

}  // namespace

signed char QV_SOUNDCALL FSOUND_SetOutput(int) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  if (lib.initialised) return Outcome<signed char>(QV_FSERR_AFTER_INIT, 0);
  // The output is chosen by FSOUND_OUTPUT at FSOUND_Init; every type is taken.
  lib.outputTypeSet = true;
  return 1;
}

signed char QV_SOUNDCALL FSOUND_SetDriver(int driver) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  if (lib.initialised) return Outcome<signed char>(QV_FSERR_AFTER_INIT, 0);
  // The default device is the only driver; before an output type is chosen
  // there are no drivers to choose from.
  if (driver != 0)
    return Outcome<signed char>(
        lib.outputTypeSet ? QV_FSERR_INVALID_PARAM : QV_FSERR_NOT_INITIALISED, 0);
  return Outcome<signed char>(QV_FSERR_NONE, 1);
}

signed char QV_SOUNDCALL FSOUND_Init(int mixRate, int maxChannels, unsigned int) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
#if defined(_WIN32)
  SayWhatThisIs();
#endif
  if (mixRate < fsound::kMinMixRate || mixRate > fsound::kMaxMixRate || maxChannels < 0 ||
      maxChannels > fsound::kMaxChannels)
    return Outcome<signed char>(QV_FSERR_INVALID_PARAM, 0);
  // Started again while running, every channel falls silent.
  const int error = lib.initialised ? fsound::StartAgain(lib, mixRate, maxChannels)
                                    : fsound::Start(lib, mixRate, maxChannels);
  return Outcome<signed char>(error, error == QV_FSERR_NONE ? 1 : 0);
}

int QV_SOUNDCALL FSOUND_GetError(void) { return Lib().lastError.load(std::memory_order_relaxed); }

void QV_SOUNDCALL FSOUND_Close(void) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  if (lib.initialised) fsound::Shut(lib);
  lib.outputTypeSet = false;
  SetError(QV_FSERR_NONE);
}

signed char QV_SOUNDCALL FSOUND_Stream_SetBufferSize(int ms) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  // A setting for streams opened later, taken whether or not the library
  // runs; a stream decodes ahead at most kMaxBufferMs of it.
  if (ms < fsound::kMinBufferSettingMs || ms > fsound::kMaxBufferSettingMs)
    return Outcome<signed char>(QV_FSERR_INVALID_PARAM, 0);
  lib.bufferMs = std::min(ms, fsound::kMaxBufferMs);
  return Outcome<signed char>(QV_FSERR_NONE, 1);
}

FSOUND_STREAM* QV_SOUNDCALL FSOUND_Stream_Open(const char* data, unsigned int mode, int offset,
                                               int length) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  if (!lib.initialised) return Outcome<FSOUND_STREAM*>(QV_FSERR_NOT_INITIALISED, nullptr);
  if (data == nullptr || offset < 0)
    return Outcome<FSOUND_STREAM*>(QV_FSERR_INVALID_PARAM, nullptr);
  // No bytes to read is a file that is not there.
  if (length < 0 || (length == 0 && (mode & FSOUND_LOADMEMORY) != 0))
    return Outcome<FSOUND_STREAM*>(QV_FSERR_FILE_NOT_FOUND, nullptr);
  const char* bytes = nullptr;
  int64_t size = 0;
  std::vector<char> owned;
  FSOUND_STREAM* handle = nullptr;
  int error = fsound::StreamBytes(data, mode, offset, length, &owned, &bytes, &size);
  if (error == QV_FSERR_NONE)
    error = fsound::AddStream(lib, bytes, size, std::move(owned), &handle);
  if (error != QV_FSERR_NONE) return Outcome<FSOUND_STREAM*>(error, nullptr);
  return Outcome(QV_FSERR_INVALID_PARAM, handle);
}

int QV_SOUNDCALL FSOUND_Stream_PlayEx(int channel, FSOUND_STREAM* handle, FSOUND_DSPUNIT*,
                                      signed char startPaused) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  if (handle == nullptr) return Outcome(QV_FSERR_INVALID_PARAM, 0);
  Stream* s = fsound::CheckedStream(lib, handle);
  if (s == nullptr) return -1;
  int played = -1;
  const int error = fsound::PlayStream(lib, *s, channel, startPaused != 0, &played);
  return Outcome(error, error == QV_FSERR_NONE ? played : -1);
}

int QV_SOUNDCALL FSOUND_Stream_GetLengthMs(FSOUND_STREAM* handle) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  Stream* s = fsound::CheckedStream(lib, handle);
  return s == nullptr ? 0 : Outcome(QV_FSERR_NONE, s->LengthMs());
}

int QV_SOUNDCALL FSOUND_Stream_GetTime(FSOUND_STREAM* handle) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  Stream* s = fsound::CheckedStream(lib, handle);
  return s == nullptr ? 0 : Outcome(QV_FSERR_NONE, fsound::HeardMs(lib, *s));
}

signed char QV_SOUNDCALL FSOUND_Stream_SetTime(FSOUND_STREAM* handle, int ms) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  Stream* s = fsound::CheckedStream(lib, handle);
  if (s == nullptr) return 0;
  // A time outside the stream is refused, and playback goes on.
  if (ms < 0 || ms >= s->LengthMs()) return Outcome<signed char>(QV_FSERR_INVALID_PARAM, 0);
  fsound::SeekStream(lib, *s, ms);
  return Outcome<signed char>(QV_FSERR_NONE, 1);
}

signed char QV_SOUNDCALL FSOUND_Stream_Stop(FSOUND_STREAM* handle) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  Stream* s = fsound::CheckedStream(lib, handle);
  if (s == nullptr) return 0;
  fsound::StopStream(lib, *s);
  return Outcome<signed char>(QV_FSERR_NONE, 1);
}

signed char QV_SOUNDCALL FSOUND_Stream_Close(FSOUND_STREAM* handle) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  if (fsound::CheckedStream(lib, handle) == nullptr) return 0;
  fsound::RemoveStream(lib, handle);
  return Outcome<signed char>(QV_FSERR_NONE, 1);
}

signed char QV_SOUNDCALL FSOUND_SetPaused(int channel, signed char paused) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  std::lock_guard<std::mutex> mixLock(lib.mix);
  Channel* ch = fsound::CheckedChannel(lib, channel);
  if (ch == nullptr) return 0;
  ch->paused = paused != 0;
  return Outcome<signed char>(QV_FSERR_NONE, 1);
}

signed char QV_SOUNDCALL FSOUND_GetPaused(int channel) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  std::lock_guard<std::mutex> mixLock(lib.mix);
  Channel* ch = fsound::CheckedChannel(lib, channel);
  if (ch == nullptr) return 0;
  return Outcome<signed char>(QV_FSERR_NONE, ch->paused ? 1 : 0);
}

signed char QV_SOUNDCALL FSOUND_SetFrequency(int channel, int hertz) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  const int error = fsound::SetFrequency(lib, channel, hertz);
  return Outcome<signed char>(error, error == QV_FSERR_NONE ? 1 : 0);
}

signed char QV_SOUNDCALL FSOUND_SetVolume(int channel, int volume) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.api);
  std::lock_guard<std::mutex> mixLock(lib.mix);
  Channel* ch = fsound::CheckedChannel(lib, channel);
  if (ch == nullptr) return 0;
  fsound::SetChannelVolume(lib, *ch, volume);
  return Outcome<signed char>(QV_FSERR_NONE, 1);
}
