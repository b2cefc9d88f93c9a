/*
 * Where the mix goes: the system's audio device, a WAV file, or nowhere.
 * Each kind is one OutputDriver, as a table of drivers has them; the
 * library holds the one open (Library::output) and run/ opens, starts and
 * closes it. In real time the device's callback takes the mix itself; the
 * other two are fed by the pacing thread (output/pacer.h). Under the manual
 * clock (run/manual_clock.h) the mix leaves through `leave` as time passes.
 */
#ifndef QV_STANDIN_SOUND_OUTPUT_OUTPUTS_H
#define QV_STANDIN_SOUND_OUTPUT_OUTPUTS_H

#include <cstdint>
#include <string>

#include "standin/sound/state/library.h"

namespace fsound {

struct OutputDriver {
  // What FSOUND_OUTPUT calls it; `takesPath`: it is named NAME:PATH.
  const char* name;
  bool takesPath;
  // Opens the output at the library's mixing rate, for the clock the
  // library runs on; false when it cannot. Api lock held.
  bool (*open)(Library& lib, const std::string& path);
  // Sets the mix leaving: the device starts playing or, in real time, the
  // pacing thread starts. May throw when a thread cannot start.
  void (*start)(Library& lib);
  // Stops the mix leaving and closes what `open` opened (the WAV file stays
  // open, so that its timeline goes on across closes). Api lock held.
  void (*close)(Library& lib);
  // The way the mix leaves when the library hands it over (the manual
  // clock, the pacing thread): `frames` frames of 16-bit stereo.
  void (*leave)(Library& lib, const int16_t* pcm, int frames);
  // The timeline the manual clock mixes to.
  Timeline& (*timeline)(Library& lib);
};

extern const OutputDriver kDeviceOutput;
extern const OutputDriver kWavOutput;
extern const OutputDriver kNoOutput;

struct OutputChoice {
  const OutputDriver* driver = &kDeviceOutput;
  std::string path;  // for a driver that takes one
};

// Reads FSOUND_OUTPUT. False for a value that names no output.
bool ParseOutput(OutputChoice* choice);

// The WAV file's timeline, its frames the file's.
Timeline& WavTimeline(Library& lib);

// True when the system's default audio device can be opened now.
bool ProbeDevice();

}  // namespace fsound

#endif
