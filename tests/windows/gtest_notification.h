// GoogleTest's Notification for the toolchain's win32 thread model.
//
// GoogleTest builds its Notification (a one-shot start signal for the
// threads of its own thread tests) on std::mutex and std::condition_variable,
// which the win32 thread model of GCC 12 lacks. This one, included before
// GoogleTest's headers, stands in with an atomic flag; GoogleTest's other
// locks on Windows are its own (critical sections). The suite itself starts
// no thread, so nothing here ever waits.
#ifndef QV_TESTS_WINDOWS_GTEST_NOTIFICATION_H
#define QV_TESTS_WINDOWS_GTEST_NOTIFICATION_H

#ifdef __cplusplus
#include <atomic>
#include <chrono>
#include <thread>

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { notified_.store(true, std::memory_order_release); }
  void WaitForNotification() {
    while (!notified_.load(std::memory_order_acquire)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  std::atomic<bool> notified_{false};
};

}  // namespace internal
}  // namespace testing

#define GTEST_HAS_NOTIFICATION_ 1
#endif  // __cplusplus

#endif
