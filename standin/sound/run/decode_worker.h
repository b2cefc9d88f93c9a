/*
 * The decode worker: in real time, a thread that keeps every open stream's
 * ring of decoded blocks full ahead of the mixer. It wakes every few
 * milliseconds, and at once when a stream is opened or moved (PokeWorker,
 * state/library.h).
 */
#ifndef QV_STANDIN_SOUND_RUN_DECODE_WORKER_H
#define QV_STANDIN_SOUND_RUN_DECODE_WORKER_H

#include "standin/sound/state/library.h"

namespace fsound {

// Starts the decode worker. May throw when the thread cannot start.
void StartDecodeWorker(Library& lib);
// Stops the decode worker, if one runs, and waits for it.
void StopDecodeWorker(Library& lib);

}  // namespace fsound

#endif
