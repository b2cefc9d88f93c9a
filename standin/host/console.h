// The console: one command a line, run against a HostSession. The commands
// are one table in console.cpp (name, arguments, description, handler), which
// `help`, the usage errors and the dispatch all read.
//
// Blank lines and lines that start with '#' are skipped; a line that holds
// a NUL byte is refused. A line that fails writes one line to standard error
// and the console goes on.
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

// The note after `seek TEXT` (TEXT a fraction that ParseFraction takes) on
// a stream of `lengthMs` (-1 when the host does not know it), or "" when
// the seek goes where it says. The plugin seeks to the fraction times the
// length, truncated to whole milliseconds toward zero (audio/
// double_arithmetic.h: TruncatedProduct); the sound library refuses that
// time when it is below 0 or at the length or beyond. So a fraction below
// 0 or from 1 on may still land inside the stream (-0.00001 of 10 s is
// -0.1 ms: the start), and the note says where it goes.
std::string SeekNote(const std::string& text, long long lengthMs);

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

  // The help table in rows of at most `width` columns: each command's usage,
  // then its description, broken at blanks.
  static std::vector<std::string> HelpLines(int width);

  // The command nearest to a word that names none, for "did you mean": the
  // one fewest edits away (a letter added, dropped, changed, or two
  // neighbours swapped; case does not count), the first in the table among
  // equals, when it is at most one edit away from a word of up to four
  // letters or two from a longer one; "" otherwise.
  static std::string NearestCommand(const std::string& word);

 private:
  struct Command;
  // One line to run: its command's row, the arguments with the blanks around
  // them trimmed, and the arguments exactly as typed.
  struct Call {
    const Command& command;
    std::string rest;
    std::string verbatim;
  };
  // A command's handler: false with *error when the line failed.
  using Handler = bool (Console::*)(const Call& call, std::string* error);
  struct Command {
    const char* name;
    const char* arguments;  // as help shows them, "" for none
    const char* description;
    Handler run;
    // "name arguments", as help and the usage errors show it.
    std::string Usage() const;
  };
  static const Command kCommands[];
  static const Command* FindCommand(const std::string& name);

  // Argument checks the handlers share. Each returns false with *error
  // when it fails: one line that says what was wrong and what is accepted.
  static bool MissingArgument(const Call& call, std::string* error);
  static bool TooManyArguments(const Call& call, size_t given, size_t most, std::string* error);
  static bool NoArguments(const Call& call, std::string* error);
  static bool OneArgument(const Call& call, std::string* argument, std::string* error);
  static bool Split(const Call& call, std::vector<std::string>* args, std::string* error);
  static bool FitsOrder(const Call& call, const std::string& text, std::string* error);
  // How a refused number is named: "cmd: <what>"TEXT" <notWhole or too
  // big/small>; <accepted>".
  struct Number {
    const char* what;      // "the code ", or ""
    const char* notWhole;  // "is not a whole number of hertz"
    const char* accepted;  // "give 0 to 255 (255 is full volume)"
  };
  // A decimal integer within 32 bits.
  static bool WholeNumber(const Call& call, const Number& number, const std::string& text,
                          int32_t* value, std::string* error);

  // A line on standard error that tells what the line did without it
  // having failed: "<where>cmd: TEXT".
  void Note(const Call& call, const std::string& text);
  // Sends the order as typed and says so when no instance of the plugin
  // hears it. Returns what the host found wrong with a loaded file, or "".
  std::string SendOrder(const Call& call, int32_t code, const std::string& text, int32_t value);

  bool Load(const Call& call, std::string* error);
  bool Frequency(const Call& call, std::string* error);
  bool Seek(const Call& call, std::string* error);
  bool Pause(const Call& call, std::string* error);
  bool Stop(const Call& call, std::string* error);
  bool Restart(const Call& call, std::string* error);
  bool Volume(const Call& call, std::string* error);
  bool Send(const Call& call, std::string* error);
  bool Exec(const Call& call, std::string* error);
  bool Time(const Call& call, std::string* error);
  bool Add(const Call& call, std::string* error);
  bool Remove(const Call& call, std::string* error);
  bool List(const Call& call, std::string* error);
  bool Wait(const Call& call, std::string* error);
  bool Help(const Call& call, std::string* error);
  bool Quit(const Call& call, std::string* error);

  HostSession& session_;
  Output& output_;
  bool quit_ = false;
  std::string where_;  // the prefix of the line that runs now
};

}  // namespace layout_host

#endif
