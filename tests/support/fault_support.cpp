/*
 * Puts limits around tests that may hang or need another user. Watchdog waits on a thread of its
 * own for the destructor or the deadline, whichever is first, and RunAsUser runs a body in a
 * forked child whose exit code carries the result back.
 */
#include "tests/support/fault_support.h"

#include <grp.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace faults {
struct Watchdog::State {
  std::mutex lock;
  std::condition_variable wake;
  bool disarmed = false;
  std::thread thread;
};

Watchdog::Watchdog(const std::string& what, int seconds) : state_(new State) {
  State* state = state_;
  // `what` is copied because the caller's string may be gone when the deadline passes. The bare
  // state pointer holds because the destructor joins before it deletes.
  state->thread = std::thread([state, what, seconds] {
    std::unique_lock<std::mutex> lock(state->lock);
    // The predicate catches a disarm that came before the wait began, and ignores spurious
    // wakeups.
    if (!state->wake.wait_for(lock, std::chrono::seconds(seconds),
                              [state] { return state->disarmed; })) {
      std::fprintf(stderr, "HUNG: %s did not finish within %d s\n", what.c_str(), seconds);
      std::fflush(stderr);
      // Skips destructors and exit handlers, which could block on whatever is hung.
      std::_Exit(3);
    }
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(state_->lock);
    state_->disarmed = true;
  }
  state_->wake.notify_all();
  // The thread touches the lock and the flag once more after waking, so the state must outlive it.
  state_->thread.join();
  delete state_;
}

long ResidentBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  long size = 0;
  long resident = 0;
  const int read = std::fscanf(statm, "%ld %ld", &size, &resident);
  std::fclose(statm);
  if (read != 2) return -1;
  // The second field counts pages: 1000 pages of 4096 bytes give 4096000. Failures give -1.
  return resident * ::sysconf(_SC_PAGESIZE);
}

ChildResult RunAsUser(unsigned uid, unsigned gid, const std::function<bool()>& body, int seconds,
                      std::string* message) {
  constexpr int kPassed = 0;
  constexpr int kFailed = 1;
  constexpr int kCannotDrop = 2;
  // Text still buffered at the fork would be in both processes and could be printed twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    *message = "fork failed";
    return ChildResult::kFailed;
  }
  if (child == 0) {
    if (::geteuid() != uid) {
      // Group first: once the user is dropped, the group cannot be changed.
      if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
          ::setresuid(uid, uid, uid) != 0 || ::geteuid() != uid) {
        std::_Exit(kCannotDrop);
      }
    }
    const bool passed = body();
    // _Exit does not flush stdio, so the body's output would be lost without this.
    std::fflush(nullptr);
    std::_Exit(passed ? kPassed : kFailed);  // no exit handlers: the parent owns them
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the child runs, which lets the loop check the deadline about every 5
    // ms.
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      *message = "the child hung";
      return ChildResult::kFailed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!WIFEXITED(status)) {
    *message = "the child died from signal " + std::to_string(WTERMSIG(status));
    return ChildResult::kFailed;
  }
  // A Watchdog that fires inside the child exits with 3 and so counts as a failure. On a pass
  // `message` is left untouched.
  switch (WEXITSTATUS(status)) {
    case kPassed:
      return ChildResult::kPassed;
    case kCannotDrop:
      *message = "cannot drop privileges to uid " + std::to_string(uid);
      return ChildResult::kCannotDropPrivileges;
    default:
      *message = "the child's checks failed (exit " + std::to_string(WEXITSTATUS(status)) + ")";
      return ChildResult::kFailed;
  }
}

}  // namespace faults
