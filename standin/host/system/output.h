// Where the stand-in host writes: standard output for what the console
// shows (Time reports, instance lists, help), standard error for errors and
// notes, and the progress line, which is redrawn in place on a terminal and
// printed as plain lines otherwise. Everything goes through C stdio, the same
// stream the plugin itself prints to, so the two stay in order.
//
// On a terminal, an error or note longer than the terminal's width is broken
// at blanks into several rows; elsewhere each stays one line, so that scripts
// and tests can read one line per message.
#ifndef LAYOUT_HOST_OUTPUT_H
#define LAYOUT_HOST_OUTPUT_H

#include <string>
#include <utility>
#include <vector>

namespace layout_host {

class Output {
 public:
  // `liveProgress`: redraw the progress line in place (a terminal).
  explicit Output(bool liveProgress);

  void Line(const std::string& text);
  // A line that says what went wrong: "layout-host: TEXT" on standard error.
  void Error(const std::string& text);
  // A line that tells the user something without anything having failed;
  // written as an error is, so standard output keeps only what commands show.
  void Note(const std::string& text) { Error(text); }
  void Progress(const std::string& text);
  // Ends a progress line drawn in place, so that it stays on screen.
  void EndProgress();
  void Flush();
  // Columns a progress line drawn in place may take: the terminal's width
  // less its indent and the last column.
  int ProgressWidth() const;

  // Whether a write to standard output has failed (a full device, a closed
  // pipe or terminal), by this object or by anyone else writing to stdout
  // (the plugin); nothing more is written there once it has.
  bool StdoutFailed();
  // Ends the program's use of standard output: flushes it and, when a
  // write to it failed, says so in one line on standard error, except for
  // a pipe that was closed, which is quiet. Returns `status` when every
  // write succeeded, 1 when one failed.
  int EndStdout(int status);
  // After a write to a closed pipe, ends the program by SIGPIPE, as one
  // that does not catch the signal ends, so that the shell sees what it
  // expects of a pipeline; otherwise returns.
  void EndIfPipeClosed();

 private:
  // Flushes standard output and notes the first failure.
  void FlushStdout();

  bool liveProgress_;
  bool errorsToTerminal_;
  bool escapes_;                // the terminal takes escape sequences
  bool progressShown_ = false;  // a live progress line is on screen now
  size_t progressColumns_ = 0;  // ...and its width
  int stdoutError_ = 0;         // errno of the first failed write to stdout, or 0
  bool saidStdoutError_ = false;
};

// What redraws a progress line in place over one of `shownColumns`: a
// carriage return, then the line indented by two; with `escapes`, an erase
// to the end of the row before it, otherwise blanks after it over what is
// left of the line before.
std::string ProgressRedraw(const std::string& text, size_t shownColumns, bool escapes);

// From now on a write to a closed pipe fails with EPIPE instead of ending
// the program at once, so that it can clean up (see Output::EndStdout).
void IgnoreBrokenPipes();
// Standard input, output and error that the program was started without
// are opened on /dev/null for reading only, so that no file the program
// opens later (a WAV output) takes their place and gets what is written to
// them: input then ends at once, and writes fail as they would have.
void HoldClosedStandardStreams();

// The width of the terminal on standard output in columns; COLUMNS, or 80,
// when it cannot be asked.
int TerminalColumns();
// The columns a text may fill on standard output: the terminal's width less
// its last column, which some terminals wrap at.
int TextWidth();

// `pieces` set one after another with one blank between them, in rows of at
// most `width` columns; each row after the first starts with `indent`
// blanks, unless that keeps a long piece from fitting. A piece is never
// broken: one too long for a row has a row of its own.
std::vector<std::string> WrapPieces(const std::vector<std::string>& pieces, int width, int indent);
// The same for the words of `text` (its pieces between blanks).
std::vector<std::string> WrapText(const std::string& text, int width, int indent);
// Rows of a two-column table: each left text padded to `column`, its right
// text wrapped in what the width leaves; when that is under 30 columns, the
// left text has a row of its own and the right one follows, indented by 4.
std::vector<std::string> TwoColumns(const std::vector<std::pair<std::string, std::string>>& rows,
                                    int column, int width);

}  // namespace layout_host

#endif
