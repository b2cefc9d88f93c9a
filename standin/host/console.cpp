#include "console.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "control_order.h"
#include "host_session.h"
#include "output.h"

namespace layout_host {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ParseInt32(const std::string& text, int32_t* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  long long magnitude = 0;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > static_cast<long long>(INT32_MAX) + 1) return false;
  }
  long long result = negative ? -magnitude : magnitude;
  if (result > INT32_MAX || result < INT32_MIN) return false;
  *value = static_cast<int32_t>(result);
  return true;
}

bool ParseFraction(const std::string& text, double* value) {
  // Checked by hand first: strtod would also take hex, inf and nan.
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponentDigits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  if (i != text.size()) return false;
  errno = 0;
  double parsed = std::strtod(text.c_str(), nullptr);
  if (!std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

bool SplitArguments(const std::string& text, std::vector<std::string>* args, std::string* error) {
  args->clear();
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i == text.size()) break;
    std::string arg;
    if (text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char c = text[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < text.size() && (text[i] == '"' || text[i] == '\\')) c = text[i++];
        arg += c;
      }
      if (!closed) {
        *error = "a quoted text has no closing \"";
        return false;
      }
      if (i < text.size() && !IsBlank(text[i])) {
        *error = "a quoted text must be followed by a blank";
        return false;
      }
    } else {
      while (i < text.size() && !IsBlank(text[i])) arg += text[i++];
    }
    args->push_back(arg);
  }
  return true;
}

// The one list of commands: `help` prints it, usage errors quote it, and
// RunLine looks each line's first word up in it.
const Console::Command Console::kCommands[] = {
    {"load", "PATH", "load the file at PATH and play it (order 2)", &Console::Load},
    {"freq", "HZ", "set the playback frequency in hertz (order 3)", &Console::Frequency},
    {"seek", "FRACTION", "go to that fraction of the length, 0.5 = the middle (order 4)",
     &Console::Seek},
    {"pause", "", "pause, or resume when paused (order 5)", &Console::Pause},
    {"stop", "", "stop (order 6)", &Console::Stop},
    {"restart", "", "play again from the start (order 7)", &Console::Restart},
    {"volume", "N", "set the volume, 0-255 (order 8)", &Console::Volume},
    {"send", "CODE [TEXT] [VALUE]", "send any order; \"quote\" a TEXT with blanks",
     &Console::Send},
    {"exec", "COMMAND...", "execute a host command: the rest of the line, as typed",
     &Console::Exec},
    {"time", "", "exec " CTL_REPORT_COMMAND ": the plugin reports its position (Time N)",
     &Console::Time},
    {"add", "[SERVER]", "make an instance of SERVER (default: the first loaded server)",
     &Console::Add},
    {"remove", "[K]", "destroy instance K (default: the newest)", &Console::Remove},
    {"list", "", "show each instance as K: server: description line", &Console::List},
    {"wait", "MS", "let MS milliseconds of playback pass", &Console::Wait},
    {"help", "", "show this table", &Console::Help},
    {"quit", "", "destroy all instances and leave", &Console::Quit},
};

std::string Console::Command::Usage() const {
  std::string usage = name;
  if (*arguments != '\0') usage += std::string(" ") + arguments;
  return usage;
}

const Console::Command* Console::FindCommand(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

std::vector<std::string> Console::HelpLines() {
  std::vector<std::string> lines;
  for (const Command& command : kCommands) {
    std::string usage = command.Usage();
    usage.resize(std::max<size_t>(usage.size() + 2, 26), ' ');
    lines.push_back(usage + command.description);
  }
  return lines;
}

bool Console::RunLine(const std::string& rawLine, const std::string& where) {
  std::string line = rawLine;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  if (start == line.size() || line[start] == '#') return true;

  size_t wordEnd = start;
  while (wordEnd < line.size() && !IsBlank(line[wordEnd])) ++wordEnd;
  std::string word = line.substr(start, wordEnd - start);
  size_t restStart = wordEnd;
  while (restStart < line.size() && IsBlank(line[restStart])) ++restStart;
  std::string verbatim = line.substr(restStart);

  std::string error;
  const Command* command = FindCommand(word);
  if (command == nullptr) {
    error = "unknown command \"" + word + "\" (help lists the commands)";
  } else {
    const Call call{*command, Trim(verbatim), verbatim};
    if ((this->*command->run)(call, &error)) return true;
  }
  output_.Error(where + error);
  return false;
}

bool Console::UsageError(const Call& call, std::string* error) {
  *error = "usage: " + call.command.Usage();
  return false;
}

bool Console::NoArguments(const Call& call, std::string* error) {
  if (call.rest.empty()) return true;
  *error = std::string(call.command.name) + " takes no arguments";
  return false;
}

bool Console::OneArgument(const Call& call, std::string* argument, std::string* error) {
  std::vector<std::string> args;
  if (!SplitArguments(call.rest, &args, error)) return false;
  if (args.size() != 1) return UsageError(call, error);
  *argument = args[0];
  return true;
}

bool Console::FitsOrder(const std::string& text, std::string* error) {
  if (text.size() <= kMaxOrderText) return true;
  *error = "the text is " + std::to_string(text.size()) + " bytes long; an order carries at most " +
           std::to_string(kMaxOrderText);
  return false;
}

bool Console::Load(const Call& call, std::string* error) {
  std::string path = call.rest;
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') {
    path = path.substr(1, path.size() - 2);
  }
  if (path.empty()) return UsageError(call, error);
  if (!FitsOrder(path, error)) return false;
  session_.SendOrder(CTL_LOAD, path, 0);
  return true;
}

bool Console::Frequency(const Call& call, std::string* error) {
  std::string text;
  if (!OneArgument(call, &text, error)) return false;
  int32_t hertz = 0;
  if (!ParseInt32(text, &hertz)) {
    *error = "freq: \"" + text + "\" is not a whole number of hertz";
    return false;
  }
  session_.SendOrder(CTL_FREQUENCY, text, 0);
  return true;
}

bool Console::Seek(const Call& call, std::string* error) {
  std::string text;
  if (!OneArgument(call, &text, error)) return false;
  double fraction = 0.0;
  if (!ParseFraction(text, &fraction)) {
    *error = "seek: \"" + text + "\" is not a decimal fraction (e.g. 0.5)";
    return false;
  }
  if (!FitsOrder(text, error)) return false;
  session_.SendOrder(CTL_SEEK, text, 0);
  return true;
}

bool Console::Pause(const Call& call, std::string* error) {
  if (!NoArguments(call, error)) return false;
  session_.SendOrder(CTL_PAUSE_TOGGLE, "", 0);
  return true;
}

bool Console::Stop(const Call& call, std::string* error) {
  if (!NoArguments(call, error)) return false;
  session_.SendOrder(CTL_STOP, "", 0);
  return true;
}

bool Console::Restart(const Call& call, std::string* error) {
  if (!NoArguments(call, error)) return false;
  session_.SendOrder(CTL_RESTART, "", 0);
  return true;
}

bool Console::Volume(const Call& call, std::string* error) {
  std::string text;
  if (!OneArgument(call, &text, error)) return false;
  int32_t volume = 0;
  if (!ParseInt32(text, &volume)) {
    *error = "volume: \"" + text + "\" is not a whole number";
    return false;
  }
  session_.SendOrder(CTL_VOLUME, "", volume);
  return true;
}

bool Console::Send(const Call& call, std::string* error) {
  std::vector<std::string> args;
  if (!SplitArguments(call.rest, &args, error)) return false;
  if (args.empty() || args.size() > 3) return UsageError(call, error);
  int32_t code = 0;
  int32_t value = 0;
  if (!ParseInt32(args[0], &code)) {
    *error = "send: the code \"" + args[0] + "\" is not a whole number";
    return false;
  }
  std::string text = args.size() > 1 ? args[1] : "";
  if (!FitsOrder(text, error)) return false;
  if (args.size() > 2 && !ParseInt32(args[2], &value)) {
    *error = "send: the value \"" + args[2] + "\" is not a whole number";
    return false;
  }
  session_.SendOrder(code, text, value);
  return true;
}

bool Console::Exec(const Call& call, std::string* error) {
  if (call.rest.empty()) return UsageError(call, error);
  session_.Execute(call.verbatim);
  return true;
}

bool Console::Time(const Call& call, std::string* error) {
  if (!NoArguments(call, error)) return false;
  session_.Execute(CTL_REPORT_COMMAND);
  return true;
}

bool Console::Add(const Call& call, std::string* error) {
  std::vector<std::string> args;
  if (!SplitArguments(call.rest, &args, error)) return false;
  if (args.size() > 1) return UsageError(call, error);
  return session_.AddInstance(args.empty() ? std::string() : args[0], error);
}

bool Console::Remove(const Call& call, std::string* error) {
  std::vector<std::string> args;
  if (!SplitArguments(call.rest, &args, error)) return false;
  if (args.size() > 1) return UsageError(call, error);
  int32_t number = 0;
  if (!args.empty() && (!ParseInt32(args[0], &number) || number < 1)) {
    *error = "remove: \"" + args[0] + "\" is not an instance number (1, 2, ...)";
    return false;
  }
  return session_.RemoveInstance(static_cast<size_t>(number), error);
}

bool Console::List(const Call& call, std::string* error) {
  if (!NoArguments(call, error)) return false;
  for (const std::string& line : session_.DescribeInstances()) output_.Line(line);
  return true;
}

bool Console::Wait(const Call& call, std::string* error) {
  std::string text;
  if (!OneArgument(call, &text, error)) return false;
  int32_t ms = 0;
  if (!ParseInt32(text, &ms) || ms < 0) {
    *error = "wait: \"" + text + "\" is not a number of milliseconds (0 or more)";
    return false;
  }
  session_.Wait(ms);
  return true;
}

bool Console::Help(const Call& /*call*/, std::string* /*error*/) {
  for (const std::string& line : HelpLines()) output_.Line(line);
  return true;
}

bool Console::Quit(const Call& call, std::string* error) {
  if (!NoArguments(call, error)) return false;
  quit_ = true;
  return true;
}

}  // namespace layout_host
