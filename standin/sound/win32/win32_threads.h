/*
 * Threads, locks and wake-ups for the stand-in sound library's Windows DLL,
 * on what Windows XP has: a critical section for a lock, an auto-reset
 * event for a wake-up, _beginthreadex for a thread. The compilers of the
 * Win32 thread model give no std::mutex, std::condition_variable or
 * a std::thread that starts (their libstdc++ has no thread support), so
 * the headers beside this one (mutex, condition_variable) add the first two
 * under their names to what the compiler's headers give (only the DLL's
 * build puts this folder on its include path), and the library names its
 * threads fsound::Thread (state/library.h), which is Thread here.
 *
 * The wake-up serves one waiting thread at a time, which is how the
 * library uses it: each real-time thread waits on a wake-up of its own.
 * A notification given while no one waits is kept for the next wait, so
 * none is lost between a test of the flag and the wait.
 *
 * No <windows.h> here: the objects keep the system's records in storage of
 * their own (sizes checked in win32_threads.cpp), so that the Windows
 * header's macros reach none of the library's sources.
 */
#ifndef QV_STANDIN_SOUND_WIN32_WIN32_THREADS_H
#define QV_STANDIN_SOUND_WIN32_WIN32_THREADS_H

#include <chrono>
#include <functional>
#include <mutex>
#include <utility>

#if !defined(_GLIBCXX_HAS_GTHREADS)

namespace fsound_win32 {

// A lock, on a critical section (not recursive by use, as std::mutex).
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock();
  void unlock();
  bool try_lock();

 private:
  alignas(void*) unsigned char section_[64];
};

// A wake-up for one waiting thread, on an auto-reset event.
class ConditionVariable {
 public:
  ConditionVariable();
  ~ConditionVariable();
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;
  void notify_one() { Signal(); }
  void notify_all() { Signal(); }
  // Waits, the lock let go meanwhile, until `ready` holds or `timeout` has
  // passed; gives what `ready` says at the end.
  template <typename Rep, typename Period, typename Ready>
  bool wait_for(std::unique_lock<Mutex>& lock, const std::chrono::duration<Rep, Period>& timeout,
                Ready ready) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    while (!ready()) {
      const Clock::time_point now = Clock::now();
      if (now >= end) return ready();
      // Rounded up, so that a wait never ends before its time.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
      lock.unlock();
      Wait(static_cast<unsigned long>(left));
      lock.lock();
    }
    return true;
  }

 private:
  void Signal();
  void Wait(unsigned long ms);
  void* event_;
};

// A thread that runs one function, joined before it is dropped.
class Thread {
 public:
  Thread() = default;
  template <typename Function, typename... Args>
  explicit Thread(Function&& function, Args&&... args) {
    Start(new std::function<void()>(
        std::bind(std::forward<Function>(function), std::forward<Args>(args)...)));
  }
  ~Thread();
  Thread(Thread&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  bool joinable() const { return handle_ != nullptr; }
  void join();

 private:
  // Runs *body (and frees it) on a new thread; throws std::runtime_error
  // when the thread cannot start.
  void Start(std::function<void()>* body);
  void* handle_ = nullptr;
};

}  // namespace fsound_win32

namespace std {
using mutex = ::fsound_win32::Mutex;
using condition_variable = ::fsound_win32::ConditionVariable;
}  // namespace std

#endif

#endif
