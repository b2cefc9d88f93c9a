// Where the console's lines come from: a script file or piped standard
// input, read as plain lines; or a terminal, with a prompt, line editing and
// history (readline, where the build has it). While a terminal sits idle,
// the prompt shows the progress line and is redrawn a few times a second.
#ifndef LAYOUT_HOST_LINE_INPUT_H
#define LAYOUT_HOST_LINE_INPUT_H

#include <cstdio>
#include <functional>
#include <string>

namespace layout_host {

class LineInput {
 public:
  // Plain lines from `file` (not closed here).
  static LineInput FromFile(std::FILE* file);
  // The terminal on standard input. `idleStatus` is asked for a status text
  // to show before the prompt while no key is pressed ("" for none).
  static LineInput FromTerminal(std::function<std::string()> idleStatus);

  // The next line, without its line end; false at the end of the input.
  bool Next(std::string* line);

 private:
  LineInput() = default;
  bool NextPlain(std::string* line);
  bool NextInteractive(std::string* line);

  std::FILE* file_ = nullptr;
  bool terminal_ = false;
  std::function<std::string()> idleStatus_;
};

// Whether standard input / standard output is a terminal.
bool StdinIsTerminal();
bool StdoutIsTerminal();

}  // namespace layout_host

#endif
