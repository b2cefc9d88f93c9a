// Recording double of the sound library: defines every FSOUND function the
// plugin imports, logs each call with its arguments (CallLog) and answers as
// scripted.
#ifndef QV_TESTS_SUPPORT_FAKE_SOUND_H
#define QV_TESTS_SUPPORT_FAKE_SOUND_H

#include <map>
#include <string>
#include <vector>

#include "platform/fsound.h"

struct SoundScript {
  signed char initResult = 1;  // FSOUND_Init's answer; 0 is a failed start
  int errorCode = 0;           // FSOUND_GetError's answer
  bool openFails = false;      // FSOUND_Stream_Open gives null
  int lengthMs = 180000;       // FSOUND_Stream_GetLengthMs
  int timeMs = 0;              // FSOUND_Stream_GetTime
  int pausedOverride = -1;     // when >= 0, FSOUND_GetPaused answers this
  int firstChannel = 3;        // play calls return firstChannel, +1, +2, ...
  void (*onOpen)() = nullptr;  // called inside FSOUND_Stream_Open, to look at the moment
};

struct OpenedStream {
  FSOUND_STREAM* handle;
  const char* data;  // the block the plugin handed over
  int length;
  std::string bytes;   // what the block held at the open
  bool closed;         // FSOUND_Stream_Close was called for it
  bool intactAtClose;  // the block still held the same bytes at the close
};

namespace fake_sound {

SoundScript& Script();
// Back to the default script, no streams, every channel unpaused.
void Reset();
// Every stream opened since the last Reset, in order.
const std::vector<OpenedStream>& Opened();
// The paused flag of a channel as the plugin last set it (0 when never set).
signed char PausedFlag(int channel);

}  // namespace fake_sound

#endif
