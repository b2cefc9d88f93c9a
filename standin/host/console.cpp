#include "console.h"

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

struct CommandHelp {
  const char* usage;
  const char* does;
};

const CommandHelp kHelp[] = {
    {"load PATH", "load the file at PATH and play it (order 2)"},
    {"freq HZ", "set the playback frequency in hertz (order 3)"},
    {"seek FRACTION", "go to that fraction of the length, 0.5 = the middle (order 4)"},
    {"pause", "pause, or resume when paused (order 5)"},
    {"stop", "stop (order 6)"},
    {"restart", "play again from the start (order 7)"},
    {"volume N", "set the volume, 0-255 (order 8)"},
    {"send CODE [TEXT] [VALUE]", "send any order; \"quote\" a TEXT with blanks"},
    {"exec COMMAND...", "execute a host command: the rest of the line, as typed"},
    {"time", "exec ItemColor 1: the plugin reports its position (Time N)"},
    {"add", "make one more instance"},
    {"remove [K]", "destroy instance K (default: the newest)"},
    {"list", "show each instance's description line as K: line"},
    {"wait MS", "let MS milliseconds of playback pass"},
    {"help", "show this table"},
    {"quit", "destroy all instances and leave"},
};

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

std::vector<std::string> Console::HelpLines() {
  std::vector<std::string> lines;
  for (const CommandHelp& help : kHelp) {
    std::string usage = help.usage;
    usage.resize(std::max<size_t>(usage.size() + 2, 26), ' ');
    lines.push_back(usage + help.does);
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
  if (Dispatch(word, Trim(verbatim), verbatim, &error)) return true;
  output_.Error(where + error);
  return false;
}

bool Console::Dispatch(const std::string& word, const std::string& rest,
                       const std::string& verbatim, std::string* error) {
  std::vector<std::string> args;
  auto usage = [&](const char* text) {
    *error = std::string("usage: ") + text;
    return false;
  };
  auto noArguments = [&](const char* name) {
    if (rest.empty()) return true;
    *error = std::string(name) + " takes no arguments";
    return false;
  };
  auto orderText = [&](const std::string& text) {
    if (text.size() <= kMaxOrderText) return true;
    *error = "the text is " + std::to_string(text.size()) + " bytes long; an order carries at most " +
             std::to_string(kMaxOrderText);
    return false;
  };
  auto oneArgument = [&](const char* text) {
    if (!SplitArguments(rest, &args, error)) return false;
    if (args.size() != 1) return usage(text);
    return true;
  };

  if (word == "load") {
    std::string path = rest;
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') {
      path = path.substr(1, path.size() - 2);
    }
    if (path.empty()) return usage("load PATH");
    if (!orderText(path)) return false;
    session_.SendOrder(CTL_LOAD, path, 0);
    return true;
  }
  if (word == "freq") {
    if (!oneArgument("freq HZ")) return false;
    int32_t hertz = 0;
    if (!ParseInt32(args[0], &hertz)) {
      *error = "freq: \"" + args[0] + "\" is not a whole number of hertz";
      return false;
    }
    session_.SendOrder(CTL_FREQUENCY, args[0], 0);
    return true;
  }
  if (word == "seek") {
    if (!oneArgument("seek FRACTION")) return false;
    double fraction = 0.0;
    if (!ParseFraction(args[0], &fraction)) {
      *error = "seek: \"" + args[0] + "\" is not a decimal fraction (e.g. 0.5)";
      return false;
    }
    if (!orderText(args[0])) return false;
    session_.SendOrder(CTL_SEEK, args[0], 0);
    return true;
  }
  if (word == "pause" || word == "stop" || word == "restart") {
    if (!noArguments(word.c_str())) return false;
    int32_t code = word == "pause" ? CTL_PAUSE_TOGGLE : word == "stop" ? CTL_STOP : CTL_RESTART;
    session_.SendOrder(code, "", 0);
    return true;
  }
  if (word == "volume") {
    if (!oneArgument("volume N")) return false;
    int32_t volume = 0;
    if (!ParseInt32(args[0], &volume)) {
      *error = "volume: \"" + args[0] + "\" is not a whole number";
      return false;
    }
    session_.SendOrder(CTL_VOLUME, "", volume);
    return true;
  }
  if (word == "send") {
    if (!SplitArguments(rest, &args, error)) return false;
    if (args.empty() || args.size() > 3) return usage("send CODE [TEXT] [VALUE]");
    int32_t code = 0;
    int32_t value = 0;
    if (!ParseInt32(args[0], &code)) {
      *error = "send: the code \"" + args[0] + "\" is not a whole number";
      return false;
    }
    std::string text = args.size() > 1 ? args[1] : "";
    if (!orderText(text)) return false;
    if (args.size() > 2 && !ParseInt32(args[2], &value)) {
      *error = "send: the value \"" + args[2] + "\" is not a whole number";
      return false;
    }
    session_.SendOrder(code, text, value);
    return true;
  }
  if (word == "exec") {
    if (rest.empty()) return usage("exec COMMAND...");
    session_.Execute(verbatim);
    return true;
  }
  if (word == "time") {
    if (!noArguments("time")) return false;
    session_.Execute(kReportCommand);
    return true;
  }
  if (word == "add") {
    if (!noArguments("add")) return false;
    return session_.AddInstance(error);
  }
  if (word == "remove") {
    if (!SplitArguments(rest, &args, error)) return false;
    if (args.size() > 1) return usage("remove [K]");
    int32_t number = 0;
    if (!args.empty() && (!ParseInt32(args[0], &number) || number < 1)) {
      *error = "remove: \"" + args[0] + "\" is not an instance number (1, 2, ...)";
      return false;
    }
    return session_.RemoveInstance(static_cast<size_t>(number), error);
  }
  if (word == "list") {
    if (!noArguments("list")) return false;
    for (const std::string& line : session_.DescribeInstances()) output_.Line(line);
    return true;
  }
  if (word == "wait") {
    if (!oneArgument("wait MS")) return false;
    int32_t ms = 0;
    if (!ParseInt32(args[0], &ms) || ms < 0) {
      *error = "wait: \"" + args[0] + "\" is not a number of milliseconds (0 or more)";
      return false;
    }
    session_.Wait(ms);
    return true;
  }
  if (word == "help") {
    for (const std::string& line : HelpLines()) output_.Line(line);
    return true;
  }
  if (word == "quit") {
    if (!noArguments("quit")) return false;
    quit_ = true;
    return true;
  }
  *error = "unknown command \"" + word + "\" (help lists the commands)";
  return false;
}

}  // namespace layout_host
