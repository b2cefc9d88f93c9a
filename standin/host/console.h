// The console: one command a line, run against a HostSession.
//
//   load PATH                 ring message code 2 with PATH
//   freq HZ                   code 3 with that text (a decimal integer)
//   seek FRACTION             code 4 with that text (a decimal fraction)
//   pause | stop | restart    code 5 | 6 | 7
//   volume N                  code 8 with value N
//   send CODE [TEXT] [VALUE]  any ring message; TEXT may be "quoted"
//   exec COMMAND...           the command event, with the rest of the line
//                             exactly as typed, to every instance
//   time                      exec ItemColor 1
//   add | remove [K] | list   make / destroy (default: newest) / describe
//   wait MS                   let MS milliseconds of playback pass
//   help                      this table
//   quit                      destroy all instances and leave
//
// Blank lines and lines that start with '#' are skipped. A line that fails
// writes one line to standard error and the console goes on.
#ifndef LAYOUT_HOST_CONSOLE_H
#define LAYOUT_HOST_CONSOLE_H

#include <cstdint>
#include <string>
#include <vector>

namespace layout_host {

class HostSession;
class Output;

// Strict number readers for command arguments: the whole text must be the
// number. ParseInt32: optional sign and decimal digits within 32 bits.
// ParseFraction: a finite decimal number ("0.5", "-.25", "1e-1"), no hex,
// no inf or nan.
bool ParseInt32(const std::string& text, int32_t* value);
bool ParseFraction(const std::string& text, double* value);

// Splits arguments at blanks; "double quotes" group a text with blanks (\"
// and \\ inside quotes stand for " and \). False with *error on an
// unterminated quote.
bool SplitArguments(const std::string& text, std::vector<std::string>* args, std::string* error);

// The longest text an order can carry: the record's 80 bytes hold the
// terminator too.
constexpr size_t kMaxOrderText = 79;

class Console {
 public:
  Console(HostSession& session, Output& output) : session_(session), output_(output) {}

  // Runs one line. False when it failed; the error is then on standard
  // error, prefixed with `where` (e.g. "line 3: ").
  bool RunLine(const std::string& line, const std::string& where);
  bool quitRequested() const { return quit_; }

  // The help table, one line per command.
  static std::vector<std::string> HelpLines();

 private:
  // Runs a command; false with *error when it failed.
  bool Dispatch(const std::string& word, const std::string& rest, const std::string& verbatim,
                std::string* error);

  HostSession& session_;
  Output& output_;
  bool quit_ = false;
};

}  // namespace layout_host

#endif
