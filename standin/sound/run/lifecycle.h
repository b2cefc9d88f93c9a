/*
 * Starting and shutting the library: the steps that set up and clear its
 * channels and streams (steps/), with the output that the mix leaves
 * through (output/) and the decode worker (run/decode_worker.h). Each runs
 * with the api lock held and returns 0 (QV_FSERR_NONE) or an error code.
 */
#ifndef QV_STANDIN_SOUND_RUN_LIFECYCLE_H
#define QV_STANDIN_SOUND_RUN_LIFECYCLE_H

#include "standin/sound/state/library.h"

namespace fsound {

// Starts the library: channels, mixing buffers, the output FSOUND_OUTPUT
// names and, in real time, the threads.
int Start(Library& lib, int mixRate, int maxChannels);
// Starts a running library again: every channel falls silent and its
// handle is refused from then on, while the streams stay open where they
// were. With another mixing rate or channel count the output is opened
// anew for them.
int StartAgain(Library& lib, int mixRate, int maxChannels);
// Ends every stream and channel and shuts the output and the threads.
void Shut(Library& lib);

}  // namespace fsound

#endif
