/*
 * The steps of the entry points: what FSOUND_Init, the FSOUND_Stream_*
 * calls and the channel settings do to the library's state. Each runs with
 * the api lock held and returns 0 (QV_FSERR_NONE) or an error code where it
 * can fail. They render a channel's fade (render/) and wake the decode
 * worker through the state; the mixer and the outputs sit above them and
 * are never called from here.
 */
#ifndef QV_STANDIN_SOUND_STEPS_STEPS_H
#define QV_STANDIN_SOUND_STEPS_STEPS_H

#include <cstdint>
#include <vector>

#include "platform/fsound.h"
#include "standin/sound/state/library.h"

namespace fsound {

// Channels, mixing buffers and the output's delay for the mixing rate,
// channel count and latency, under the mix lock; no stream is on a
// channel. May throw std::bad_alloc.
void SetUpMixing(Library& lib, int mixRate, int maxChannels, int latencyMs);
// Every channel falls silent (over a fade) and its handle is refused from
// then on, while the streams stay open where they were heard.
void SilenceChannels(Library& lib);
// Drops every channel and closes every stream.
void ClearChannelsAndStreams(Library& lib);

// The bytes of a stream to open: `data` itself with FSOUND_LOADMEMORY,
// otherwise `length` bytes (to the end for 0) from `offset` of the file
// that `data` names, read into *owned.
int StreamBytes(const char* data, unsigned int mode, int offset, int length,
                std::vector<char>* owned, const char** bytes, int64_t* size);
// Opens a stream on the bytes, decodes its first blocks and registers it.
int AddStream(Library& lib, const char* bytes, int64_t size, std::vector<char> owned,
              FSOUND_STREAM** handle);
// Closes a stream and takes it off its channel.
void RemoveStream(Library& lib, FSOUND_STREAM* handle);

// The open stream of a handle, or null with the error code set.
Stream* CheckedStream(Library& lib, FSOUND_STREAM* handle);
// The channel a play handed out and that still plays, or null with the
// error code set. Mix lock held.
Channel* CheckedChannel(Library& lib, int handle);

// Plays the stream on `channel` (FSOUND_FREE: a free one) and gives its
// handle in *played. A stream that plays already keeps its channel and
// handle; one that played to its end takes its channel's rate and volume
// along. A rate other than the mix's has its converter made here first
// (QV_FSERR_MEMORY when it cannot be), so that the mix never makes one.
int PlayStream(Library& lib, Stream& s, int channel, bool startPaused, int* played);
// Stops a playing stream: its channel falls silent and its handle dies,
// its time stays where it stopped, and a later play starts from 0.
void StopStream(Library& lib, Stream& s);
// Moves a stream to `ms` (within its length), decoding its first blocks at
// once so the next device buffer plays from there. A stream that played to
// its end keeps reporting its length and starts there when played again.
void SeekStream(Library& lib, Stream& s, int ms);
// The time a stream reports, in ms: what has been heard of it.
int HeardMs(Library& lib, const Stream& s);
// Sets the playback rate of the channel that the play `handle` gave,
// clamped to what the resampler handles; a negative rate plays silence
// while the time runs back. A rate other than the mix's has its converter
// made first, so that the mix never makes one. Returns QV_FSERR_NONE, or
// the error of a stale handle or of a converter that cannot be made.
int SetFrequency(Library& lib, int handle, int hertz);
// Decodes a moved stream's first blocks at once, so the next device buffer
// plays from its new place, and wakes the worker for the rest. Mix lock
// not held.
void Refill(Library& lib, Stream& s);
// Sets a channel's volume, clamped to 0..255. Mix lock held.
void SetChannelVolume(Library& lib, Channel& ch, int volume);

}  // namespace fsound

#endif
