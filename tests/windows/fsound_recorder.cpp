// A test fmod.dll: the sound library's FSOUND functions as the plugin imports
// them (__stdcall, exported as _NAME@BYTES by fsound_recorder.def), recording
// every call with its arguments and its result, one line each, to the file
// that QV_FSOUND_LOG names. It plays nothing.
//
// It keeps just enough state to answer like the library: whether it is
// initialised, the open streams (each with a length, a time and the channel it
// plays on), the channels handed out and their paused flags, and the last
// error code. Calls made while it is not initialised fail and set error 2, as
// the library's do; FSOUND_Init while initialised succeeds and changes
// nothing, as in the stand-in library.
//
// Time passes only when the host asks: layout-host's `wait MS` calls the
// extra export _FSOUND_Standin_AdvanceClock@4, which moves every stream that
// plays on an unpaused channel on by MS (a stream that reaches its end stops).
// Those calls are recorded as "[host] wait MS".
//
// Environment:
//   QV_FSOUND_LOG          file the calls are appended to (none: no record)
//   QV_TEST_FP_STATE       a floating-point state (tests/support/fp_state.h) that
//                          the library sets when it is loaded, that is while
//                          the plugin that imports it is being loaded, before
//                          any of the plugin's code runs: the state a host
//                          leaves. Every call then checks that the state is
//                          still that one, and records "[fp] ..." if not.
//   QV_FSOUND_INIT_ERROR   a non-zero code makes FSOUND_Init fail with it
//   QV_FSOUND_LENGTH_MS    length of every opened stream (default 200000)
//
// Record lines look like
//   FSOUND_Init(44100, 64, 0) = 1
//   FSOUND_Stream_Open(<4099 bytes fnv1a 0c5a1e33>, 0xA8000, 0, 4099) = S1
//   FSOUND_Stream_Close(S1) = 1 [block unchanged]
// where S<n> names the n-th stream opened and "null" a null pointer; a pointer
// that is no stream of ours is written "bad:<address>".
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/fp_state.h"

#define FSOUND_API extern "C"

namespace {

constexpr int kMaxStreams = 256;
constexpr int kMaxChannels = 4096;
constexpr int kNotInitialised = 2;
constexpr int kAlreadyInitialised = 1;
constexpr int kInvalidParameter = 14;
constexpr unsigned int kLoadMemory = 0x8000;

struct Stream {
  bool open;
  int lengthMs;
  int timeMs;
  int channel;       // the channel it plays on; -1 while stopped or never played
  const char* data;  // the caller's memory block, which must outlive the stream
  int bytes;
  uint32_t dataHash;
};

struct Library {
  bool initialised;
  int error;
  int nextChannel;  // each play hands out a new channel number
  int streamCount;  // streams opened so far; S<n> is streams[n - 1]
  Stream streams[kMaxStreams];
  signed char paused[kMaxChannels];
};

Library lib;

uint32_t Fnv1a(const char* data, int bytes) {
  uint32_t hash = 2166136261u;
  for (int i = 0; i < bytes; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 16777619u;
  }
  return hash;
}

// The floating-point state set at load, when QV_TEST_FP_STATE names one.
struct FpStateWatch {
  bool active = false;
  QvFpState state{};
  char problem[160] = "";

  FpStateWatch() {
    const char* text = std::getenv(QV_FP_STATE_VARIABLE);
    if (text == nullptr || *text == '\0') return;
    if (!QvParseFpState(text, QvGetFpState(), &state)) {
      std::snprintf(problem, sizeof problem, "[fp] %s=%s is not a state", QV_FP_STATE_VARIABLE,
                    text);
      return;
    }
    QvSetFpState(state);
    active = true;
  }

  // A line for the record when the state is no longer the one set (which is
  // then set again, so that each change shows once); empty otherwise.
  const char* Check() {
    if (!active) return problem;
    const QvFpState now = QvGetFpState();
    if (QvSameFpState(now, state)) return "";
    char found[64];
    char wanted[64];
    QvDescribeFpState(now, found, sizeof found);
    QvDescribeFpState(state, wanted, sizeof wanted);
    std::snprintf(problem, sizeof problem, "[fp] state changed to %s, set %s", found, wanted);
    QvSetFpState(state);
    return problem;
  }
};

FpStateWatch fpStateWatch;

void Record(const char* format, ...) {
  const char* path = std::getenv("QV_FSOUND_LOG");
  if (path == nullptr || *path == '\0') return;
  std::FILE* log = std::fopen(path, "ab");
  if (log == nullptr) return;
  const char* fpProblem = fpStateWatch.Check();
  if (*fpProblem != '\0') std::fprintf(log, "%s\n", fpProblem);
  va_list args;
  va_start(args, format);
  std::vfprintf(log, format, args);
  va_end(args);
  std::fputc('\n', log);
  std::fclose(log);
}

int EnvInt(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

// The stream a handle points at, or null for any pointer that is not one.
Stream* FindStream(const void* handle) {
  for (int i = 0; i < lib.streamCount; ++i) {
    if (handle == &lib.streams[i]) return &lib.streams[i];
  }
  return nullptr;
}

// A handle's name in the record; points into a rotating set of buffers so
// that two names can appear in one line.
const char* HandleName(const void* handle) {
  static char names[4][48];
  static int next = 0;
  char* name = names[next++ % 4];
  if (handle == nullptr) {
    std::snprintf(name, sizeof names[0], "null");
  } else if (const Stream* stream = FindStream(handle)) {
    std::snprintf(name, sizeof names[0], "S%d%s", static_cast<int>(stream - lib.streams) + 1,
                  stream->open ? "" : "(closed)");
  } else {
    std::snprintf(name, sizeof names[0], "bad:%p", handle);
  }
  return name;
}

// The open stream for a handle; otherwise sets the error and gives null.
Stream* UsableStream(const void* handle) {
  if (!lib.initialised) {
    lib.error = kNotInitialised;
    return nullptr;
  }
  Stream* stream = FindStream(handle);
  if (stream == nullptr || !stream->open) {
    lib.error = kInvalidParameter;
    return nullptr;
  }
  return stream;
}

bool UsableChannel(int channel) {
  if (!lib.initialised) {
    lib.error = kNotInitialised;
    return false;
  }
  if (channel < 0 || channel >= kMaxChannels) {
    lib.error = kInvalidParameter;
    return false;
  }
  return true;
}

signed char BeforeInitOnly() {
  if (lib.initialised) {
    lib.error = kAlreadyInitialised;
    return 0;
  }
  return 1;
}

// The library's truth values are one byte, returned in AL; what the rest of
// EAX holds is left to the callee, and a library built by another compiler
// leaves whatever was there. These functions therefore return a full
// register whose upper three bytes are junk: a caller that reads more than
// the byte sees a wrong value (a failed start as a success, a paused channel
// as not paused) and the recorded calls show it.
using TruthByte = int;
constexpr int kUpperJunk = 0x5A5A5A00;
TruthByte Truth(int value) { return kUpperJunk | (value & 0xFF); }

}  // namespace

FSOUND_API TruthByte __stdcall FSOUND_SetOutput(int outputType) {
  const signed char ok = BeforeInitOnly();
  Record("FSOUND_SetOutput(%d) = %d", outputType, ok);
  return Truth(ok);
}

FSOUND_API TruthByte __stdcall FSOUND_SetDriver(int driver) {
  const signed char ok = BeforeInitOnly();
  Record("FSOUND_SetDriver(%d) = %d", driver, ok);
  return Truth(ok);
}

FSOUND_API TruthByte __stdcall FSOUND_Init(int mixRate, int maxChannels, unsigned int flags) {
  signed char ok = 1;
  const int failure = EnvInt("QV_FSOUND_INIT_ERROR", 0);
  if (lib.initialised) {
    // Already running: what plays goes on.
  } else if (failure != 0) {
    lib.error = failure;
    ok = 0;
  } else {
    lib.initialised = true;
  }
  Record("FSOUND_Init(%d, %d, %u) = %d", mixRate, maxChannels, flags, ok);
  return Truth(ok);
}

FSOUND_API int __stdcall FSOUND_GetError(void) {
  Record("FSOUND_GetError() = %d", lib.error);
  return lib.error;
}

FSOUND_API void __stdcall FSOUND_Close(void) {
  // Closing the library ends every stream, as the library does.
  for (int i = 0; i < lib.streamCount; ++i) lib.streams[i].open = false;
  lib.initialised = false;
  std::memset(lib.paused, 0, sizeof lib.paused);
  Record("FSOUND_Close()");
}

FSOUND_API TruthByte __stdcall FSOUND_Stream_SetBufferSize(int ms) {
  Record("FSOUND_Stream_SetBufferSize(%d) = 1", ms);
  return Truth(1);
}

FSOUND_API void* __stdcall FSOUND_Stream_Open(const char* data, unsigned int mode, int offset,
                                              int length) {
  char what[96];
  const bool fromMemory = (mode & kLoadMemory) != 0;
  if (fromMemory && data != nullptr && length > 0) {
    std::snprintf(what, sizeof what, "<%d bytes fnv1a %08x>", length,
                  static_cast<unsigned>(Fnv1a(data, length)));
  } else if (data == nullptr) {
    std::snprintf(what, sizeof what, "null");
  } else if (fromMemory) {
    std::snprintf(what, sizeof what, "<block %p>", static_cast<const void*>(data));
  } else {
    std::snprintf(what, sizeof what, "\"%.60s\"", data);
  }

  Stream* stream = nullptr;
  if (!lib.initialised) {
    lib.error = kNotInitialised;
  } else if (data == nullptr || (fromMemory && length <= 0) || lib.streamCount == kMaxStreams) {
    lib.error = kInvalidParameter;
  } else {
    stream = &lib.streams[lib.streamCount++];
    stream->open = true;
    stream->lengthMs = EnvInt("QV_FSOUND_LENGTH_MS", 200000);
    stream->timeMs = 0;
    stream->channel = -1;
    stream->data = fromMemory ? data : nullptr;
    stream->bytes = fromMemory ? length : 0;
    stream->dataHash = fromMemory ? Fnv1a(data, length) : 0;
  }
  Record("FSOUND_Stream_Open(%s, 0x%X, %d, %d) = %s", what, mode, offset, length,
         HandleName(stream));
  return stream;
}

FSOUND_API int __stdcall FSOUND_Stream_PlayEx(int channel, void* handle, void* dsp,
                                              signed char startPaused) {
  int result = -1;
  if (Stream* stream = UsableStream(handle)) {
    if (channel == -1) {
      result = ++lib.nextChannel % kMaxChannels;
    } else if (channel >= 0 && channel < kMaxChannels) {
      result = channel;
    } else {
      lib.error = kInvalidParameter;
    }
    if (result >= 0) {
      lib.paused[result] = startPaused != 0 ? 1 : 0;
      stream->channel = result;  // a stream plays on one channel: the newest
    }
  }
  Record("FSOUND_Stream_PlayEx(%d, %s, %s, %d) = %d", channel, HandleName(handle),
         dsp == nullptr ? "null" : "dsp", startPaused, result);
  return result;
}

FSOUND_API int __stdcall FSOUND_Stream_GetLengthMs(void* handle) {
  const Stream* stream = UsableStream(handle);
  const int length = stream != nullptr ? stream->lengthMs : 0;
  Record("FSOUND_Stream_GetLengthMs(%s) = %d", HandleName(handle), length);
  return length;
}

FSOUND_API int __stdcall FSOUND_Stream_GetTime(void* handle) {
  const Stream* stream = UsableStream(handle);
  const int time = stream != nullptr ? stream->timeMs : 0;
  Record("FSOUND_Stream_GetTime(%s) = %d", HandleName(handle), time);
  return time;
}

FSOUND_API TruthByte __stdcall FSOUND_Stream_SetTime(void* handle, int ms) {
  Stream* stream = UsableStream(handle);
  if (stream != nullptr) {
    stream->timeMs = ms < 0 ? 0 : ms > stream->lengthMs ? stream->lengthMs : ms;
  }
  Record("FSOUND_Stream_SetTime(%s, %d) = %d", HandleName(handle), ms, stream != nullptr);
  return Truth(stream != nullptr);
}

FSOUND_API TruthByte __stdcall FSOUND_Stream_Stop(void* handle) {
  Stream* stream = UsableStream(handle);
  if (stream != nullptr) {
    stream->timeMs = 0;
    stream->channel = -1;
  }
  Record("FSOUND_Stream_Stop(%s) = %d", HandleName(handle), stream != nullptr);
  return Truth(stream != nullptr);
}

FSOUND_API TruthByte __stdcall FSOUND_Stream_Close(void* handle) {
  Stream* stream = UsableStream(handle);
  const char* block = "";
  if (stream != nullptr && stream->data != nullptr) {
    // The plugin must keep the block allocated and unwritten until now.
    block = Fnv1a(stream->data, stream->bytes) == stream->dataHash ? " [block unchanged]"
                                                                   : " [block changed]";
  }
  Record("FSOUND_Stream_Close(%s) = %d%s", HandleName(handle), stream != nullptr, block);
  if (stream != nullptr) stream->open = false;
  return Truth(stream != nullptr);
}

FSOUND_API TruthByte __stdcall FSOUND_SetPaused(int channel, signed char paused) {
  const bool ok = UsableChannel(channel);
  if (ok) lib.paused[channel] = paused != 0 ? 1 : 0;
  Record("FSOUND_SetPaused(%d, %d) = %d", channel, paused, ok);
  return Truth(ok);
}

FSOUND_API TruthByte __stdcall FSOUND_GetPaused(int channel) {
  const signed char paused = UsableChannel(channel) ? lib.paused[channel] : 0;
  Record("FSOUND_GetPaused(%d) = %d", channel, paused);
  return Truth(paused);
}

FSOUND_API TruthByte __stdcall FSOUND_SetFrequency(int channel, int hertz) {
  const bool ok = UsableChannel(channel);
  Record("FSOUND_SetFrequency(%d, %d) = %d", channel, hertz, ok);
  return Truth(ok);
}

FSOUND_API TruthByte __stdcall FSOUND_SetVolume(int channel, int volume) {
  const bool ok = UsableChannel(channel);
  Record("FSOUND_SetVolume(%d, %d) = %d", channel, volume, ok);
  return Truth(ok);
}

// Not a function of the sound library: layout-host's manual clock.
FSOUND_API int __stdcall FSOUND_Standin_AdvanceClock(int ms) {
  if (ms < 0) return 0;
  for (int i = 0; i < lib.streamCount && lib.initialised; ++i) {
    Stream& stream = lib.streams[i];
    if (!stream.open || stream.channel < 0 || lib.paused[stream.channel] != 0) continue;
    const long long time = static_cast<long long>(stream.timeMs) + ms;
    if (time >= stream.lengthMs) {
      stream.timeMs = stream.lengthMs;
      stream.channel = -1;
    } else {
      stream.timeMs = static_cast<int>(time);
    }
  }
  Record("[host] wait %d", ms);
  return 1;
}
