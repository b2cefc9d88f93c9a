/*
 * The mixer: each playing channel's decoded frames, resampled to the
 * mixing rate where its playback rate differs, scaled by its volume and
 * summed into 16-bit stereo.
 */
#ifndef QV_STANDIN_SOUND_MIXER_H
#define QV_STANDIN_SOUND_MIXER_H

#include <cstdint>

#include "standin/sound/library.h"

namespace fsound {

// Renders what a playing channel would play next over one ramp's length
// into its tail, to be faded out under the new audio once the stream is
// moved. Mix lock held.
void RenderTail(Library& lib, Channel& ch);

// Mixes `frames` (at most kBlockFrames) frames of 16-bit stereo into `out`,
// taking the mix lock for the block.
void Mix(Library& lib, int16_t* out, int frames);

}  // namespace fsound

#endif
