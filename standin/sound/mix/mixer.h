/*
 * The mixer: every playing channel (render/) and the tails that seeks cut
 * off, summed into 16-bit stereo and delayed by the output's latency.
 * Called by the outputs (output/) and the manual clock (run/); it calls
 * nothing above it.
 */
#ifndef QV_STANDIN_SOUND_MIX_MIXER_H
#define QV_STANDIN_SOUND_MIX_MIXER_H

#include <cstdint>

#include "standin/sound/state/library.h"

namespace fsound {

// Mixes `frames` (at most kBlockFrames) frames of 16-bit stereo into `out`,
// taking the mix lock for the block.
void Mix(Library& lib, int16_t* out, int frames);

}  // namespace fsound

#endif
