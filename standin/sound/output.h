/*
 * Where the mix goes: the system's audio device, a WAV file, or nowhere,
 * opened and closed as one, with the real-time threads that feed them and
 * the manual clock that drives them in tests.
 */
#ifndef QV_STANDIN_SOUND_OUTPUT_H
#define QV_STANDIN_SOUND_OUTPUT_H

#include <string>

#include "standin/sound/library.h"

namespace fsound {

struct OutputChoice {
  Output output = Output::Device;
  std::string wavPath;  // for Output::Wav
};

// Reads FSOUND_OUTPUT. False for a value that names no output.
bool ParseOutput(OutputChoice* choice);
// Opens the chosen output at the library's mixing rate and, in real time,
// starts the decode worker and the mixing thread or device callback.
// False when the output cannot be opened; may throw when a thread cannot
// start. Api lock held.
bool OpenOutput(Library& lib, const OutputChoice& choice);
// Stops the threads and closes the device. The WAV file stays open, so
// that its timeline goes on across closes. Api lock held.
void CloseOutput(Library& lib);

// Wakes the decode worker, for a stream that was opened or moved.
void PokeWorker(Library& lib);

// Manual clock: lets `ms` milliseconds pass, mixing what is due to the
// output (silence to the WAV file while the library is closed). Api lock held.
void AdvanceManualClock(Library& lib, int ms);

// True when the system's default audio device can be opened now.
bool ProbeDevice();

}  // namespace fsound

#endif
