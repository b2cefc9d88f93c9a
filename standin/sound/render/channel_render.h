/*
 * What one channel plays next: its stream's decoded frames, copied or
 * resampled to the mixing rate, scaled by its volume, added into a stereo
 * accumulator. The mixer (mix/) renders every channel this way; the steps
 * (steps/) render a channel's tail here before they move its stream, so
 * that the cut-off sound fades out under the new. Mix lock held.
 */
#ifndef QV_STANDIN_SOUND_RENDER_CHANNEL_RENDER_H
#define QV_STANDIN_SOUND_RENDER_CHANNEL_RENDER_H

#include "standin/sound/state/library.h"

namespace fsound {

// Mixes up to `frames` frames of the channel's stream into `acc` (stereo)
// and returns how many it played; *ended when the stream reached its end
// there. Fewer than `frames` without the end: the next frames are not
// decoded yet, and silence plays while the time stands. A channel whose
// rate is negative plays nothing while its stream's time runs back.
int MixChannel(Library& lib, Channel& ch, float* acc, int frames, bool* ended);

// Renders what a playing channel would play next over one ramp's length
// into its tail, to be faded out under the new audio once the stream is
// moved.
void RenderTail(Library& lib, Channel& ch);

}  // namespace fsound

#endif
