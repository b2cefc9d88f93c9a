#include "standin/host/system/interrupt.h"

#include <csignal>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace layout_host {

namespace {
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int) {
  g_interrupted = 1;
#if defined(_WIN32)
  std::signal(SIGINT, OnInterrupt);  // the C runtime resets the handler before each call
#endif
}
}  // namespace

void CatchInterrupts() {
  static bool caught = false;
  if (caught) return;
  caught = true;
#if defined(_WIN32)
  std::signal(SIGINT, OnInterrupt);
#else
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a select or read under way returns at once
  sigaction(SIGINT, &action, nullptr);
#endif
}

bool Interrupted() { return g_interrupted != 0; }

void ClearInterrupt() { g_interrupted = 0; }

}  // namespace layout_host
