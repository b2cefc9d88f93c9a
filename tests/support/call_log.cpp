/*
 * Keeps calls in one vector that LogCall appends to and the queries filter by name, in call order.
 * The queries return copies that survive ClearCallLog, while CallLog hands out the live vector.
 */
#include "tests/support/call_log.h"

#include <utility>

std::vector<Call>& CallLog() {
  static std::vector<Call> calls;
  return calls;
}

void ClearCallLog() { CallLog().clear(); }

void LogCall(std::string name, std::vector<std::int64_t> args, std::string text) {
  CallLog().push_back(Call{std::move(name), std::move(args), std::move(text)});
}

std::vector<std::string> CallNames() {
  std::vector<std::string> names;
  for (const Call& call : CallLog()) names.push_back(call.name);
  return names;
}

std::vector<Call> CallsStartingWith(const std::string& prefix) {
  std::vector<Call> calls;
  for (const Call& call : CallLog()) {
    // An empty prefix matches every call; a name shorter than the prefix matches none.
    if (call.name.compare(0, prefix.size(), prefix) == 0) calls.push_back(call);
  }
  return calls;
}

std::vector<std::string> NamesStartingWith(const std::string& prefix) {
  std::vector<std::string> names;
  for (const Call& call : CallsStartingWith(prefix)) names.push_back(call.name);
  return names;
}

std::size_t CountCalls(const std::string& name) {
  std::size_t count = 0;
  for (const Call& call : CallLog()) count += call.name == name ? 1 : 0;
  return count;
}
