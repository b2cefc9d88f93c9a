/*
 * Stands in for the sound library: each exported function logs its arguments first, then answers
 * from the script, from state left by earlier calls, or with a fixed 1. Opening a stream records
 * the caller's block and a copy of its bytes, and closing it finds that record by handle and
 * compares the two. The play and pause calls share one map of flags by channel. Reset restores the
 * default script too, so a test sets its script after it.
 */
#include "tests/support/fake_sound.h"

#include <cstdint>

#include "tests/support/call_log.h"

namespace {

// Stream handles are never dereferenced: each open takes the next value of a
// counter that no Reset winds back, so no two streams ever share a handle and
// a stale one never finds a newer stream. The values lie above null and are
// aligned like an object's address.
constexpr std::uintptr_t kHandleStep = 16;
std::uintptr_t nextHandle = 0x5eed0000;

struct SoundState {
  SoundScript script;
  std::vector<OpenedStream> opened;
  std::map<int, signed char> paused;
  int nextChannel = 0;
};

SoundState& State() {
  static SoundState state;
  return state;
}

// The result points into the vector, so it holds only until the next open, which may move the
// records. Closed streams are still found.
OpenedStream* Find(FSOUND_STREAM* stream) {
  for (OpenedStream& opened : State().opened) {
    if (opened.handle == stream) return &opened;
  }
  return nullptr;
}

std::int64_t P(const void* pointer) { return AsArg(pointer); }

}  // namespace

namespace fake_sound {

SoundScript& Script() { return State().script; }

void Reset() {
  State() = SoundState{};
  // The fresh state counts from 0; this makes plays start at the default first channel even
  // without FSOUND_Init. A first channel scripted later takes effect at the next FSOUND_Init.
  State().nextChannel = State().script.firstChannel;
}

const std::vector<OpenedStream>& Opened() { return State().opened; }

signed char PausedFlag(int channel) {
  // Looked up with find, so that asking about a channel adds no entry for it.
  const auto found = State().paused.find(channel);
  return found == State().paused.end() ? 0 : found->second;
}

}  // namespace fake_sound

extern "C" {

signed char QV_SOUNDCALL FSOUND_SetOutput(int outputType) {
  LogCall("FSOUND_SetOutput", {outputType});
  return 1;
}

signed char QV_SOUNDCALL FSOUND_SetDriver(int driver) {
  LogCall("FSOUND_SetDriver", {driver});
  return 1;
}

signed char QV_SOUNDCALL FSOUND_Init(int mixRate, int maxChannels, unsigned int flags) {
  LogCall("FSOUND_Init", {mixRate, maxChannels, static_cast<std::int64_t>(flags)});
  // Numbering restarts here: with a first channel of 3, plays return 3 and 4, and after another
  // init 3 again. This happens even when the script makes the init fail.
  State().nextChannel = State().script.firstChannel;
  return State().script.initResult;
}

int QV_SOUNDCALL FSOUND_GetError(void) {
  LogCall("FSOUND_GetError", {});
  return State().script.errorCode;
}

// Leaves the stream records as they are, so a stream the plugin did not close itself still shows
// as open.
void QV_SOUNDCALL FSOUND_Close(void) { LogCall("FSOUND_Close", {}); }

signed char QV_SOUNDCALL FSOUND_Stream_SetBufferSize(int ms) {
  LogCall("FSOUND_Stream_SetBufferSize", {ms});
  return 1;
}

FSOUND_STREAM* QV_SOUNDCALL FSOUND_Stream_Open(const char* data, unsigned int mode, int offset,
                                               int length) {
  LogCall("FSOUND_Stream_Open", {P(data), static_cast<std::int64_t>(mode), offset, length});
  // The hook runs before the failure check, so a scripted failure calls it too, and Opened does
  // not list the new stream yet.
  if (State().script.onOpen != nullptr) State().script.onOpen();
  if (State().script.openFails) return nullptr;
  auto* handle = reinterpret_cast<FSOUND_STREAM*>(nextHandle);
  nextHandle += kHandleStep;
  // Reading the whole block proves that `length` bytes really are there.
  State().opened.push_back(OpenedStream{
      handle, data, length, std::string(data, static_cast<std::size_t>(length)), false, false});
  return handle;
}

int QV_SOUNDCALL FSOUND_Stream_PlayEx(int channel, FSOUND_STREAM* stream, FSOUND_DSPUNIT* dsp,
                                      signed char startPaused) {
  LogCall("FSOUND_Stream_PlayEx", {channel, P(stream), P(dsp), startPaused});
  // The requested channel is only logged; the answer comes from the counter, and later pause calls
  // must use that number.
  const int assigned = State().nextChannel++;
  State().paused[assigned] = startPaused;
  return assigned;
}

int QV_SOUNDCALL FSOUND_Stream_GetLengthMs(FSOUND_STREAM* stream) {
  LogCall("FSOUND_Stream_GetLengthMs", {P(stream)});
  return State().script.lengthMs;
}

int QV_SOUNDCALL FSOUND_Stream_GetTime(FSOUND_STREAM* stream) {
  LogCall("FSOUND_Stream_GetTime", {P(stream)});
  return State().script.timeMs;
}

signed char QV_SOUNDCALL FSOUND_Stream_SetTime(FSOUND_STREAM* stream, int ms) {
  // Does not move the scripted time: FSOUND_Stream_GetTime keeps answering the script's value.
  LogCall("FSOUND_Stream_SetTime", {P(stream), ms});
  return 1;
}

signed char QV_SOUNDCALL FSOUND_Stream_Stop(FSOUND_STREAM* stream) {
  LogCall("FSOUND_Stream_Stop", {P(stream)});
  return 1;
}

signed char QV_SOUNDCALL FSOUND_Stream_Close(FSOUND_STREAM* stream) {
  LogCall("FSOUND_Stream_Close", {P(stream)});
  // A null or unknown handle is logged and answered with 1, but marks no record.
  if (OpenedStream* opened = Find(stream)) {
    // The block must still be allocated and unchanged while the stream is
    // closed: a block freed too early shows up here under AddressSanitizer.
    const std::string now(opened->data, static_cast<std::size_t>(opened->length));
    opened->closed = true;
    // Stays false until the close, so it says something only together with `closed`.
    opened->intactAtClose = now == opened->bytes;
  }
  return 1;
}

signed char QV_SOUNDCALL FSOUND_SetPaused(int channel, signed char paused) {
  LogCall("FSOUND_SetPaused", {channel, paused});
  State().paused[channel] = paused;
  return 1;
}

signed char QV_SOUNDCALL FSOUND_GetPaused(int channel) {
  LogCall("FSOUND_GetPaused", {channel});
  // An override of 0 or 1 wins for every channel; the default of -1 lets the stored flags answer.
  if (State().script.pausedOverride >= 0) {
    return static_cast<signed char>(State().script.pausedOverride);
  }
  return fake_sound::PausedFlag(channel);
}

signed char QV_SOUNDCALL FSOUND_SetFrequency(int channel, int hertz) {
  LogCall("FSOUND_SetFrequency", {channel, hertz});
  return 1;
}

signed char QV_SOUNDCALL FSOUND_SetVolume(int channel, int volume) {
  LogCall("FSOUND_SetVolume", {channel, volume});
  return 1;
}

}  // extern "C"
