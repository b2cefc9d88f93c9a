/*
 * The decode worker's thread: decodes ahead in every open stream, under
 * the streams lock, then sleeps until poked, stopped or its period is up.
 */
#include "standin/sound/run/decode_worker.h"

#include <functional>

namespace fsound {
namespace {

void WorkerLoop(Library& lib) {
  ThreadSignal& signal = lib.workerSignal;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(lib.streamsLock);
      for (auto& entry : lib.streams) entry.second->DecodeAhead(-1);
    }
    std::unique_lock<std::mutex> lock(signal.lock);
    signal.wake.wait_for(lock, kThreadPeriod, [&] { return signal.stop || signal.poked; });
    signal.poked = false;
    if (signal.stop) return;
  }
}

}  // namespace

void StartDecodeWorker(Library& lib) { lib.worker = Thread(WorkerLoop, std::ref(lib)); }

void StopDecodeWorker(Library& lib) { StopThread(lib.worker, lib.workerSignal); }

}  // namespace fsound
