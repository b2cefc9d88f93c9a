/*
 * The process-wide library: made at the first call, and the few acts on
 * its state that every layer above may take (the error code, the
 * real-time threads' wake-up and stop).
 */
#include "standin/sound/state/library.h"

namespace fsound {
namespace {

// The process-wide library, made at the first call. It is no static
// object, so no destructor of another library's statics can meet it gone.
std::atomic<Library*> theLibrary{nullptr};

thread_local bool tMixing = false;

}  // namespace

MixingThreadScope::MixingThreadScope() : outer_(tMixing) { tMixing = true; }

MixingThreadScope::~MixingThreadScope() { tMixing = outer_; }

bool OnMixingThread() { return tMixing; }

Library& Lib() {
  Library* lib = theLibrary.load(std::memory_order_acquire);
  if (lib != nullptr) return *lib;
  Library* made = new Library;
  if (theLibrary.compare_exchange_strong(lib, made, std::memory_order_acq_rel)) return *made;
  delete made;  // another thread made it first
  return *lib;
}

Library* MadeLib() { return theLibrary.load(std::memory_order_acquire); }

void ForgetLib() { theLibrary.store(nullptr, std::memory_order_release); }

void SetError(int code) { Lib().lastError.store(code, std::memory_order_relaxed); }

void PokeWorker(Library& lib) {
  std::lock_guard<std::mutex> lock(lib.workerSignal.lock);
  lib.workerSignal.poked = true;
  lib.workerSignal.wake.notify_all();
}

void StopThread(Thread& thread, ThreadSignal& signal) {
  {
    std::lock_guard<std::mutex> lock(signal.lock);
    signal.stop = true;
    signal.wake.notify_all();
  }
  if (thread.joinable()) thread.join();
  signal.stop = false;
  signal.poked = false;
}

}  // namespace fsound
