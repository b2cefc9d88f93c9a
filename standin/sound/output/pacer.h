/*
 * The pacing thread: in real time, for the outputs that have no device to
 * ask for the mix (the WAV file, none), it mixes what is due every few
 * milliseconds and hands it to the output.
 */
#ifndef QV_STANDIN_SOUND_OUTPUT_PACER_H
#define QV_STANDIN_SOUND_OUTPUT_PACER_H

#include <cstdint>

#include "standin/sound/state/library.h"

namespace fsound {

// Starts the pacing thread in real time, handing each mixed block to
// `leave`; does nothing under the manual clock. May throw when the thread
// cannot start.
void StartPacer(Library& lib, void (*leave)(Library& lib, const int16_t* pcm, int frames));
// Stops the pacing thread, if one runs, and waits for it.
void StopPacer(Library& lib);

}  // namespace fsound

#endif
