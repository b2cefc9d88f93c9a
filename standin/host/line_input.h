// Where the console's lines come from: a script file or piped standard
// input, read as plain lines; or a terminal, with a prompt, line editing and
// history (readline, where the build has it, loaded at the first prompt;
// plain lines after the prompt when it cannot be loaded). On a terminal the prompt
// carries the progress line, redrawn in place four times a second and after
// every key, idle or typing, and never wider than the terminal: the status
// is asked for in the columns that the prompt and the typed text leave.
// Ctrl-C clears the line, Ctrl-D on an empty line ends the input, and the
// history is kept between sessions in ~/.layout_host_history (unless that is
// no regular file, which is then never opened).
#ifndef LAYOUT_HOST_LINE_INPUT_H
#define LAYOUT_HOST_LINE_INPUT_H

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace layout_host {

class LineInput {
 public:
  // Plain lines from `file` (not closed here).
  static LineInput FromFile(std::FILE* file);
  // The terminal on standard input. `status` is asked for a text of at
  // most the given width to show before the prompt ("" for none).
  static LineInput FromTerminal(std::function<std::string(int width)> status);

  // The next line, without its line end; false at the end of the input.
  // A line ends at LF, CR LF or a CR alone; NUL bytes stay in the line.
  bool Next(std::string* line);

 private:
  LineInput() = default;
  bool NextPlain(std::string* line);
  bool NextInteractive(std::string* line);
  bool NextUnedited(std::string* line);
  void ShowPrompt();

  std::FILE* file_ = nullptr;
  bool terminal_ = false;
  std::function<std::string(int width)> status_;
  bool afterCr_ = false;  // the last line read at the terminal ended at a CR
};

// Held while a line typed at the terminal runs. The keys typed meanwhile are
// not shown, so that they cannot garble the progress line; they wait for the
// next prompt, which shows them as if typed there, and a line finished with
// Enter then runs. A Ctrl-C drops them with the line it cuts short. Does
// nothing when standard input is no terminal.
class QuietTerminal {
 public:
  QuietTerminal();
  ~QuietTerminal();
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;  // the terminal's settings before; null when untouched
};

// Whether standard input / standard output is a terminal.
bool StdinIsTerminal();
bool StdoutIsTerminal();

}  // namespace layout_host

#endif
