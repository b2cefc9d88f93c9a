// One ordered journal of everything the plugin asks of its two platforms,
// shared by the sound library double and the host double, so tests can check
// the order of calls across both (a detach before a free, a stream closed
// before the library).
#ifndef QV_TESTS_SUPPORT_CALL_LOG_H
#define QV_TESTS_SUPPORT_CALL_LOG_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Call {
  std::string name;                // "FSOUND_Init", "lookup", "attach", ...
  std::vector<std::int64_t> args;  // integers and pointers, in argument order
  std::string text;                // a text argument (topic, lookup name), if any

  bool operator==(const Call& other) const {
    return name == other.name && args == other.args && text == other.text;
  }
};

std::vector<Call>& CallLog();
void ClearCallLog();
void LogCall(std::string name, std::vector<std::int64_t> args, std::string text = {});

// The names of the logged calls, in order.
std::vector<std::string> CallNames();
// The logged calls whose name starts with `prefix` ("FSOUND_" for the sound library).
std::vector<Call> CallsStartingWith(const std::string& prefix);
std::vector<std::string> NamesStartingWith(const std::string& prefix);
std::size_t CountCalls(const std::string& name);

inline std::int64_t AsArg(const void* pointer) {
  return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(pointer));
}

#endif
