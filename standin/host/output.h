// Where the stand-in host writes: standard output for what the console
// shows (Time reports, instance lists, help), standard error for errors, and
// the progress line, which is redrawn in place on a terminal and printed as
// plain lines otherwise. Everything goes through C stdio, the same stream the
// plugin itself prints to, so the two stay in order.
#ifndef LAYOUT_HOST_OUTPUT_H
#define LAYOUT_HOST_OUTPUT_H

#include <string>

namespace layout_host {

class Output {
 public:
  // `liveProgress`: redraw the progress line in place (a terminal).
  explicit Output(bool liveProgress) : liveProgress_(liveProgress) {}

  void Line(const std::string& text);
  void Error(const std::string& text);
  void Progress(const std::string& text);
  // Ends a progress line drawn in place, so that it stays on screen.
  void EndProgress();
  void Flush();
  // Columns a progress line drawn in place may take: the terminal's width
  // less its indent and the last column.
  int ProgressWidth() const;

 private:
  bool liveProgress_;
  bool progressShown_ = false;  // a live progress line is on screen now
};

// The width of the terminal on standard output in columns; COLUMNS, or 80,
// when it cannot be asked.
int TerminalColumns();

}  // namespace layout_host

#endif
