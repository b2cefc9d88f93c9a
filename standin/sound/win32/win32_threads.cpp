/*
 * The Windows side of win32_threads.h.
 */
#include "standin/sound/win32/win32_threads.h"

#if !defined(_GLIBCXX_HAS_GTHREADS)

#define WIN32_LEAN_AND_MEAN
#include <process.h>
#include <windows.h>

#include <memory>
#include <stdexcept>

namespace fsound_win32 {
namespace {

CRITICAL_SECTION* Section(unsigned char* storage) {
  static_assert(sizeof(CRITICAL_SECTION) <= 64, "a critical section fits Mutex's storage");
  return reinterpret_cast<CRITICAL_SECTION*>(storage);
}

unsigned __stdcall RunBody(void* body) {
  // The new thread owns the function object from here and frees it when the call ends, so Start
  // leaves it alone once the thread exists.
  std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(body));
  (*run)();
  return 0;
}

}  // namespace

Mutex::Mutex() { InitializeCriticalSection(Section(section_)); }
Mutex::~Mutex() { DeleteCriticalSection(Section(section_)); }
void Mutex::lock() { EnterCriticalSection(Section(section_)); }
void Mutex::unlock() { LeaveCriticalSection(Section(section_)); }
// A critical section admits its owner again, so this succeeds on the thread that already holds the
// lock, and each success needs its own unlock.
bool Mutex::try_lock() { return TryEnterCriticalSection(Section(section_)) != 0; }

// Auto-reset and unset at first; two signals before a wait release only one wait.
ConditionVariable::ConditionVariable() : event_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
  if (event_ == nullptr) throw std::runtime_error("cannot make an event");
}
ConditionVariable::~ConditionVariable() { CloseHandle(event_); }
void ConditionVariable::Signal() { SetEvent(event_); }
// A signal and a timeout look alike here, so wait_for tests `ready` again after each return.
void ConditionVariable::Wait(unsigned long ms) { WaitForSingleObject(event_, ms); }

void Thread::Start(std::function<void()>* body) {
  const uintptr_t handle = _beginthreadex(nullptr, 0, &RunBody, body, 0, nullptr);
  if (handle == 0) {
    // No thread took the function over, so it is freed here.
    delete body;
    throw std::runtime_error("cannot start a thread");
  }
  handle_ = reinterpret_cast<void*>(handle);
}

Thread::~Thread() {
  if (joinable()) join();
}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // Blocks until the old thread's function returns; overwriting its handle would leak it.
    if (joinable()) join();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

void Thread::join() {
  WaitForSingleObject(handle_, INFINITE);
  CloseHandle(handle_);
  // Makes joinable() false, so the destructor won't wait on a closed handle.
  handle_ = nullptr;
}

}  // namespace fsound_win32

#endif
