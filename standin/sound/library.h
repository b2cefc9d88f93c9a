/*
 * The stand-in sound library's one process-wide state: settings, channels,
 * open streams, outputs and clock, with the locks that guard them and the
 * steps the entry points delegate to.
 *
 * Clock. With FSOUND_CLOCK=manual time passes only through
 * FSOUND_Standin_AdvanceClock, which decodes and mixes on the caller's
 * thread; no thread is started. Otherwise time passes in real time: the
 * device's callback (or, for the WAV and `none` outputs, a pacing thread)
 * mixes, and a decode worker fills each stream's ring ahead of it.
 *
 * Locks, always taken in this order:
 *   api      serialises the public calls; the mixer never takes it.
 *   mix      the channels and each stream's play state. The real-time mixer
 *            takes it for one block at a time; no one holds it across file
 *            I/O or decoding (the manual-clock mixer decodes under it, but
 *            then nothing runs concurrently with it).
 *   streams  the table of open streams, against the decode worker.
 *   a stream's decode lock (inside Stream), held while decoding.
 *   thread   the real-time threads' wake-up and stop flags; nothing is
 *            taken under it.
 * The real-time mixer allocates nothing and waits on no I/O: it only reads
 * decoded blocks, and plays silence for a stream whose blocks are late.
 */
#ifndef QV_STANDIN_SOUND_LIBRARY_H
#define QV_STANDIN_SOUND_LIBRARY_H

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fsound.h"
#include "platform/fsound_errors.h"
#include "standin/sound/stream.h"
#include "standin/sound/wav_writer.h"

namespace fsound {

constexpr int kMinMixRate = 4000;
constexpr int kMaxMixRate = 65535;
constexpr int kMaxChannels = 1024;
constexpr int kMinFrequency = 100;
constexpr int kMaxFrequency = 705600;
constexpr int kDefaultBufferMs = 200;
// Stream buffer sizes taken; a stream decodes ahead at most kMaxBufferMs.
constexpr int kMinBufferSettingMs = 50;
constexpr int kMaxBufferSettingMs = 100000;
constexpr int kMaxBufferMs = 10000;
// Channel handles count up from here, one for every play, so that the
// handle of a channel that stopped or ended is refused from then on.
constexpr int kFirstChannelHandle = 4096;
// The output's latency in real time unless FSOUND_LATENCY says otherwise:
// about what the real library keeps in its output. The manual clock has
// none unless asked.
constexpr int kDefaultLatencyMs = 160;
constexpr int kMaxLatencyMs = 2000;
constexpr auto kThreadPeriod = std::chrono::milliseconds(5);

enum class Output { Device, Wav, None };

// Volume changes and the start of a moved stream ramp over this long, so
// the gain never jumps from one sample to the next (a click on a device).
constexpr int kRampMs = 5;

struct Channel {
  Stream* stream = nullptr;  // the stream that plays here, null when free
  int handle = 0;            // what the play returned; 0 when free
  bool paused = false;
  // Playback rate in Hz; negative plays nothing while the time runs back.
  int frequency = 44100;
  int volume = 255;  // 0..255, linear; 255 is 255/256 of unity
  // The gain applied now, moving by gainStep for gainLeft more frames
  // until it is volume / 255.
  float gain = 1.0f;
  float gainStep = 0.0f;
  int gainLeft = 0;
  // What a seek cut off (stereo, at the mixing rate), faded out from
  // tailAt to tailFrames.
  std::vector<float> tail;
  int tailFrames = 0;
  int tailAt = 0;
};

// Frames due on a manual-clock timeline: floor(ms since base × rate / 1000).
struct Timeline {
  int64_t baseMs = 0;
  int rate = 44100;
  int64_t frames = 0;
  int64_t Due(int64_t clockMs) const { return (clockMs - baseMs) * rate / 1000 - frames; }
};

struct Library {
  std::mutex api;
  std::mutex mix;
  std::mutex streamsLock;

  std::atomic<int> lastError{0};
  bool initialised = false;
  bool outputTypeSet = false;  // FSOUND_SetOutput was called
  int mixRate = 44100;
  int rampFrames = 0;  // kRampMs at the mixing rate
  bool manualClock = false;
  Output output = Output::None;
  int bufferMs = kDefaultBufferMs;

  std::vector<Channel> channels;                         // under `mix`
  int nextChannelHandle = kFirstChannelHandle;           // under `mix`
  // Output frames mixed since the library was loaded, and how far the
  // sound that leaves the output lags them. Under `mix`.
  int64_t outputFrame = 0;
  int lagFrames = 0;
  int latencyMs = 0;
  // The output's delay: the mix leaves it lagFrames later. Under `mix`.
  std::vector<int16_t> delay;
  size_t delayAt = 0;
  std::map<uintptr_t, std::unique_ptr<Stream>> streams;  // written under api + streamsLock
  uintptr_t nextHandle = 0x10000;  // handles are never reused, so a stale one is refused

  std::vector<float> mixBuffer;   // stereo accumulator, under `mix`
  std::vector<float> gainBuffer;  // a channel's per-frame gains, under `mix`
  std::vector<int16_t> pcm;       // the manual-clock mixer's output block

  // Real-time threads.
  std::mutex threadLock;
  std::condition_variable threadWake;
  bool stopThreads = false;
  bool workerPoked = false;
  std::thread worker;
  std::thread pacer;
  SDL_AudioDeviceID device = 0;

  // Manual clock: total milliseconds advanced in this process.
  int64_t clockMs = 0;
  Timeline mixTimeline;  // outputs other than the WAV file, since Init
  WavWriter wav;         // stays open for the process once created
  int64_t wavBaseMs = 0;
};

// The process-wide library.
Library& Lib();
// Sets the code that FSOUND_GetError returns.
void SetError(int code);
// FSOUND_CLOCK=manual.
bool EnvManualClock();
// The clock mode: the one the library started with, or the environment's.
bool ManualClock(const Library& lib);

// The steps of the entry points; each runs with the api lock held and
// returns 0 (QV_FSERR_NONE) or an error code.

// Starts the library: channels, mixing buffers, the output FSOUND_OUTPUT
// names and, in real time, the threads.
int Start(Library& lib, int mixRate, int maxChannels);
// Starts a running library again: every channel falls silent and its
// handle is refused from then on, while the streams stay open where they
// were. With another mixing rate or channel count the output is opened
// anew for them.
int StartAgain(Library& lib, int mixRate, int maxChannels);
// Ends every stream and channel and shuts the outputs.
void Shut(Library& lib);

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
// along.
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
// Sets a channel's playback rate, clamped to what the resampler handles;
// a negative rate plays silence while the time runs back. Mix lock held.
// Returns the stream when it moved and must be refilled (Refill, after the
// mix lock is released), otherwise null.
Stream* SetChannelFrequency(Library& lib, Channel& ch, int hertz);
// Decodes a moved stream's first blocks at once, so the next device buffer
// plays from its new place, and wakes the worker for the rest. Mix lock
// not held.
void Refill(Library& lib, Stream& s);
// Sets a channel's volume, clamped to 0..255. Mix lock held.
void SetChannelVolume(Library& lib, Channel& ch, int volume);

}  // namespace fsound

#endif
