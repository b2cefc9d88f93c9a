/*
 * The stand-in sound library's one process-wide state: settings, channels,
 * open streams, the open output and the clock, with the locks that guard
 * them. The layers above act on it: the steps (steps/) that the entry
 * points call, the channel renderer (render/) and the mixer (mix/), the
 * outputs (output/) and what runs the library (run/: starting and shutting
 * it, the decode worker, the manual clock).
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
 *   a real-time thread's signal lock (ThreadSignal): its wake-up and stop
 *            flags; nothing is taken under it.
 * The real-time mixer allocates nothing and waits on no I/O: it only reads
 * decoded blocks, and plays silence for a stream whose blocks are late.
 * What it needs beyond them (a stream's converter) is made on the caller's
 * thread, outside the mix lock, and handed over under it (resampler.h).
 */
#ifndef QV_STANDIN_SOUND_STATE_LIBRARY_H
#define QV_STANDIN_SOUND_STATE_LIBRARY_H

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

#include "standin/sound/state/stream.h"
#include "standin/sound/state/wav_writer.h"
#if defined(_WIN32)
#include "standin/sound/win32/win32_threads.h"
#endif

namespace fsound {

// A real-time thread. The Windows DLL's compilers start no std::thread
// (win32/win32_threads.h).
#if defined(_WIN32)
using Thread = fsound_win32::Thread;
#else
using Thread = std::thread;
#endif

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
// How often a real-time thread wakes when nothing wakes it sooner.
constexpr auto kThreadPeriod = std::chrono::milliseconds(5);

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

// A real-time thread's wake-up and stop flags.
struct ThreadSignal {
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;   // the thread is to return
  bool poked = false;  // it has work now, before its period is up
};

// One kind of output (output/outputs.h): the library holds the one open.
struct OutputDriver;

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
  int bufferMs = kDefaultBufferMs;

  std::vector<Channel> channels;                // under `mix`
  int nextChannelHandle = kFirstChannelHandle;  // under `mix`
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

  // The output the mix leaves through while the library runs, null
  // otherwise; written under api while no real-time thread runs.
  const OutputDriver* output = nullptr;
  uint32_t device = 0;  // the SDL audio device of the device output, 0 when shut
  WavWriter wav;        // stays open for the process once created

  // Real-time threads: the decode worker, and the pacing thread of the
  // outputs that have no device to ask for the mix.
  Thread worker;
  ThreadSignal workerSignal;
  Thread pacer;
  ThreadSignal pacerSignal;

  // Manual clock: total milliseconds advanced in this process.
  int64_t clockMs = 0;
  Timeline mixTimeline;  // outputs other than the WAV file, since Init
  // The WAV file's, from its creation on, across closes; its frames are
  // the file's (output/outputs.h: WavTimeline).
  Timeline wavTimeline;
  bool wavInRealTime = false;  // wavTimeline runs on the steady clock (it was made in real time)
};

// Marks the thread it runs on as a real-time mixing thread (the pacing
// thread, the device's callback) for as long as it lives. What such a
// thread runs must not allocate, free, wait for a file or take a lock that
// another thread holds while it allocates; the tests' allocator asks
// OnMixingThread() to hold it to that.
class MixingThreadScope {
 public:
  MixingThreadScope();
  ~MixingThreadScope();
  MixingThreadScope(const MixingThreadScope&) = delete;
  MixingThreadScope& operator=(const MixingThreadScope&) = delete;

 private:
  bool outer_;
};
// True on a thread inside a MixingThreadScope.
bool OnMixingThread();

// The process-wide library, made at the first call.
Library& Lib();
// The process-wide library if one was made, otherwise null.
Library* MadeLib();
// Lets go of the process-wide library (its maker frees it), so that the
// next call of Lib() makes a new one.
void ForgetLib();
// Sets the code that FSOUND_GetError returns.
void SetError(int code);
// Wakes the decode worker, for a stream that was opened or moved.
void PokeWorker(Library& lib);
// Tells the thread that `signal` wakes to return and waits for it, if it
// runs; the signal is then clear for the next thread.
void StopThread(Thread& thread, ThreadSignal& signal);

}  // namespace fsound

#endif
