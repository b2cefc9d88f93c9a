// A sound library that does nothing: every FSOUND function the plugin
// imports answers at once with a fixed result, so that a benchmark measures
// the plugin's own cost. A stream opens on any data (and reads none of it).
#include "platform/fsound.h"

namespace {
char streamStorage;
}

extern "C" {

signed char QV_SOUNDCALL FSOUND_SetOutput(int) { return 1; }
signed char QV_SOUNDCALL FSOUND_SetDriver(int) { return 1; }
signed char QV_SOUNDCALL FSOUND_Init(int, int, unsigned int) { return 1; }
int QV_SOUNDCALL FSOUND_GetError(void) { return 0; }
void QV_SOUNDCALL FSOUND_Close(void) {}
signed char QV_SOUNDCALL FSOUND_Stream_SetBufferSize(int) { return 1; }
FSOUND_STREAM* QV_SOUNDCALL FSOUND_Stream_Open(const char*, unsigned int, int, int) {
  return reinterpret_cast<FSOUND_STREAM*>(&streamStorage);
}
int QV_SOUNDCALL FSOUND_Stream_PlayEx(int, FSOUND_STREAM*, FSOUND_DSPUNIT*, signed char) {
  return 0;
}
int QV_SOUNDCALL FSOUND_Stream_GetLengthMs(FSOUND_STREAM*) { return 180000; }
int QV_SOUNDCALL FSOUND_Stream_GetTime(FSOUND_STREAM*) { return 59999; }
signed char QV_SOUNDCALL FSOUND_Stream_SetTime(FSOUND_STREAM*, int) { return 1; }
signed char QV_SOUNDCALL FSOUND_Stream_Stop(FSOUND_STREAM*) { return 1; }
signed char QV_SOUNDCALL FSOUND_Stream_Close(FSOUND_STREAM*) { return 1; }
signed char QV_SOUNDCALL FSOUND_SetPaused(int, signed char) { return 1; }
signed char QV_SOUNDCALL FSOUND_GetPaused(int) { return 0; }
signed char QV_SOUNDCALL FSOUND_SetFrequency(int, int) { return 1; }
signed char QV_SOUNDCALL FSOUND_SetVolume(int, int) { return 1; }

}  // extern "C"
