// The plugin's whole playback state: at most one audio file, read whole into
// memory and played as one sound library stream on one channel. There is one
// player per loaded library, shared by every instance; its operations expect
// to be called one at a time (from the host's callbacks) and take no lock.
#ifndef QV_AUDIO_STREAM_PLAYER_H
#define QV_AUDIO_STREAM_PLAYER_H

#include <cstdint>

#include "platform/fsound.h"

struct StreamPlayer {
  // The open stream; null when none is open.
  FSOUND_STREAM* stream = nullptr;
  // The whole file that `stream` reads from, owned by the player; freed only
  // after the stream is closed. Null exactly when `stream` is null.
  char* fileCopy = nullptr;
  // What the last play call returned; -1 when no stream is open.
  int32_t channel = -1;
};

// Read-only view of the module's player, for inspection.
const StreamPlayer& CurrentStreamPlayer();

// Releases the current stream, then reads the file at `path` whole and plays
// it from memory on a free channel. A file that cannot be opened, is not a
// regular file, is empty or larger than the sound library's 32-bit length,
// cannot be copied or read whole, or that the library cannot open as a
// stream, leaves no stream open and nothing allocated.
void LoadStreamFile(const char* path);
// Plays the open stream on a newly requested channel, unpaused.
void StartStream();
// The operations below do nothing while no stream is open.
void TogglePause();
void StopStream();
void RestartStream();
void SeekFraction(double fraction);
void SetStreamFrequency(int32_t hertz);
void SetStreamVolume(int32_t volume);
// The play position in thousandths of the length, truncated; 0 without a
// stream or with a length of 0.
int32_t PositionPerMille();
// Closes the stream, then frees its file copy.
void ReleaseStream();

#endif
