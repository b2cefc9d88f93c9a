/*
 * The manual clock (FSOUND_CLOCK=manual): time passes only when the caller
 * says so (FSOUND_Standin_AdvanceClock), and what is due is decoded and
 * mixed on the caller's thread, to the open output's timeline.
 */
#ifndef QV_STANDIN_SOUND_RUN_MANUAL_CLOCK_H
#define QV_STANDIN_SOUND_RUN_MANUAL_CLOCK_H

#include "standin/sound/state/library.h"

namespace fsound {

// FSOUND_CLOCK=manual.
bool EnvManualClock();
// The clock mode: the one the library started with, or the environment's.
bool ManualClock(const Library& lib);

// Lets `ms` milliseconds pass, mixing what is due to the output (silence
// to the WAV file while the library is closed). Api lock held.
void AdvanceManualClock(Library& lib, int ms);

}  // namespace fsound

#endif
