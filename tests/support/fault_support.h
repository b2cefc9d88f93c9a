// Shared ground of the fault tests: a watchdog that ends the process when a
// row hangs, resident-size readings, and running a piece of code in a child
// process under another user. (The heap double is test_heap.h.)
#ifndef QV_TESTS_SUPPORT_FAULT_SUPPORT_H
#define QV_TESTS_SUPPORT_FAULT_SUPPORT_H

#include <functional>
#include <string>

namespace faults {

// Ends the process with a message when not disarmed within `seconds`:
// a row that hangs fails the test program instead of stalling the suite.
class Watchdog {
 public:
  Watchdog(const std::string& what, int seconds);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  struct State;
  State* state_;
};

// Resident set size of this process in bytes (from /proc/self/statm).
long ResidentBytes();

// Outcome of RunAsUser.
enum class ChildResult { kPassed, kFailed, kCannotDropPrivileges };

// Forks; the child drops to `uid`/`gid` (when it is not already that user),
// runs `body` and exits with its result (true: passed). The parent waits up
// to `seconds`. A child that cannot drop its privileges says so, so that
// the caller can skip rather than pass.
ChildResult RunAsUser(unsigned uid, unsigned gid, const std::function<bool()>& body, int seconds,
                      std::string* message);

}  // namespace faults

#endif
