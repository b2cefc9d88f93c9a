// Shared ground of the fault tests: a heap seam that fails one chosen
// request and counts what is still held, a watchdog that ends the process
// when a row hangs, resident-size readings, and running a piece of code in
// a child process under another user.
#ifndef QV_TESTS_FAULTS_FAULT_SUPPORT_H
#define QV_TESTS_FAULTS_FAULT_SUPPORT_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace faults {

// The plugin's heap through its seam: request number `failAt` (counting from
// 0 since Install) fails; every other one is served by the C heap. `live`
// counts blocks handed out and not given back.
struct FaultHeap {
  std::vector<std::size_t> requests;
  std::vector<bool> zeroed;
  int failAt = -1;
  long live = 0;
  long releasedUnknown = 0;
  // Called inside every request, before it is served: the moment between
  // taking a file's size and reading it, for the load's file copy.
  std::function<void(std::size_t)> onRequest;
};

FaultHeap& Heap();
void InstallFaultHeap(int failAt = -1);
void RemoveFaultHeap();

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
ChildResult RunAsUser(unsigned uid, unsigned gid, const std::function<bool()>& body,
                      int seconds, std::string* message);

}  // namespace faults

#endif
