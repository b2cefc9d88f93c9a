/*
 * Carries the host's output through C stdio and remembers the first failure of standard output in
 * stdoutError_, which then stops further writes there. Line and Error first end a live progress
 * line, so that their text starts on a row of its own. EndIfPipeClosed acts only on an EPIPE
 * already recorded, which takes IgnoreBrokenPipes beforehand on POSIX. For layout, TwoColumns
 * wraps through WrapText, which splits words and leaves the rows to WrapPieces.
 */
#include "standin/host/system/output.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace layout_host {

namespace {
bool StderrIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

// Whether the terminal on standard output takes escape sequences. A Windows
// console does once asked to (Windows 10 and later); an older one prints
// them as they are.
bool TerminalTakesEscapes() {
#if defined(_WIN32)
  constexpr DWORD kVirtualTerminalProcessing = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails when standard output is a file or pipe.
  if (out == INVALID_HANDLE_VALUE || GetConsoleMode(out, &mode) == 0) return false;
  if ((mode & kVirtualTerminalProcessing) != 0) return true;
  return SetConsoleMode(out, mode | kVirtualTerminalProcessing) != 0;
#else
  return true;
#endif
}
}  // namespace

// The terminal is asked about escapes only for live progress, because on Windows asking may switch
// the console's mode.
Output::Output(bool liveProgress)
    : liveProgress_(liveProgress),
      errorsToTerminal_(StderrIsTerminal()),
      escapes_(liveProgress && TerminalTakesEscapes()) {}

std::string ProgressRedraw(const std::string& text, size_t shownColumns, bool escapes) {
  const std::string line = "  " + text;
  if (escapes) return "\r\033[K" + line;
  // Over 10 shown columns, the text "ab" makes a line of 4 and gets 6 blanks. The comparison keeps
  // the unsigned subtraction from wrapping when the new line is longer.
  return "\r" + line +
         std::string(shownColumns > line.size() ? shownColumns - line.size() : 0, ' ');
}

void Output::FlushStdout() {
  // The stream's error flag may stem from an earlier write whose errno is gone; clearing errno
  // first makes such a case come out as EIO instead of some stale value.
  errno = 0;
  if ((std::fflush(stdout) == EOF || std::ferror(stdout) != 0) && stdoutError_ == 0) {
    stdoutError_ = errno != 0 ? errno : EIO;
  }
}

bool Output::StdoutFailed() {
  // A failed write by the plugin shows only in the stream's error flag, so FlushStdout is called
  // to record it.
  if (stdoutError_ == 0 && std::ferror(stdout) != 0) FlushStdout();
  return stdoutError_ != 0;
}

int Output::EndStdout(int status) {
  if (!StdoutFailed()) FlushStdout();
  if (stdoutError_ == 0) return status;
  if (stdoutError_ == EPIPE || saidStdoutError_) return 1;
  // Set so that a second call returns 1 without repeating the message.
  saidStdoutError_ = true;
  std::string text = std::strerror(stdoutError_);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  Error("cannot write to standard output: " + text);
  return 1;
}

void Output::EndIfPipeClosed() {
  if (stdoutError_ != EPIPE) return;
  std::fflush(stderr);
#if !defined(_WIN32)
  // The default action has to be back before the raise, since an ignored SIGPIPE would do nothing.
  std::signal(SIGPIPE, SIG_DFL);
  std::raise(SIGPIPE);
#endif
  // Where the signal cannot end it: the status a shell gives a pipeline's
  // program that SIGPIPE (13) ended.
  constexpr int kBrokenPipeStatus = 128 + 13;
  std::_Exit(kBrokenPipeStatus);
}

void HoldClosedStandardStreams() {
#if !defined(_WIN32)
  // Going upwards means every lower descriptor is already taken when open runs, so it returns fd
  // itself.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one.
    const int held = open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) close(held);
  }
#endif
}

void IgnoreBrokenPipes() {
#if !defined(_WIN32)
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

void Output::Line(const std::string& text) {
  EndProgress();
  if (StdoutFailed()) return;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  FlushStdout();
}

void Output::Error(const std::string& text) {
  EndProgress();
  // What is buffered for standard output goes out first, so that it appears before the error.
  if (!StdoutFailed()) FlushStdout();
  const std::string line = "layout-host: " + text;
  if (errorsToTerminal_) {
    for (const std::string& row : WrapText(line, TextWidth(), 2)) {
      std::fprintf(stderr, "%s\n", row.c_str());
    }
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  std::fflush(stderr);
}

void Output::Progress(const std::string& text) {
  if (StdoutFailed()) return;
  if (liveProgress_) {
    const std::string redraw =
        ProgressRedraw(text, progressShown_ ? progressColumns_ : 0, escapes_);
    std::fwrite(redraw.data(), 1, redraw.size(), stdout);
    progressShown_ = true;
    progressColumns_ = 2 + text.size();
  } else {
    std::fprintf(stdout, "  %s\n", text.c_str());
  }
  FlushStdout();
}

void Output::EndProgress() {
  if (!progressShown_) return;
  // Cleared before the failure check, so the state is reset even when the newline can no longer be
  // written.
  progressShown_ = false;
  if (StdoutFailed()) return;
  std::fputc('\n', stdout);
  FlushStdout();
}

int TerminalColumns() {
#if !defined(_WIN32)
  winsize size = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  const char* columns = std::getenv("COLUMNS");
  if (columns != nullptr) {
    // Text that is not a number gives 0 and falls through to 80.
    int value = std::atoi(columns);
    if (value > 0) return value;
  }
  return 80;
}

int TextWidth() { return TerminalColumns() - 1; }

int Output::ProgressWidth() const { return TerminalColumns() - 3; }

void Output::Flush() {
  if (!StdoutFailed()) FlushStdout();
  std::fflush(stderr);
}

std::vector<std::string> WrapPieces(const std::vector<std::string>& pieces, int width, int indent) {
  std::vector<std::string> rows;
  std::string row;
  const std::string margin(static_cast<size_t>(indent > 0 ? indent : 0), ' ');
  for (const std::string& piece : pieces) {
    // Runs of blanks in WrapText's input arrive as empty pieces; skipping them leaves one blank
    // between words.
    if (piece.empty()) continue;
    if (row.empty()) {
      row = (rows.empty() ? std::string() : margin) + piece;
    } else if (static_cast<int>(row.size() + 1 + piece.size()) <= width) {
      row += " " + piece;
    } else {
      rows.push_back(row);
      // A long piece (a path) goes without the indent where that lets it fit.
      const bool fitsUnindented = static_cast<int>(margin.size() + piece.size()) > width &&
                                  static_cast<int>(piece.size()) <= width;
      row = (fitsUnindented ? std::string() : margin) + piece;
    }
  }
  // Empty input still gives one empty row, so in TwoColumns a left text with nothing to its right
  // is not lost.
  if (!row.empty() || rows.empty()) rows.push_back(row);
  return rows;
}

std::vector<std::string> WrapText(const std::string& text, int width, int indent) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start <= text.size()) {
    size_t blank = text.find(' ', start);
    if (blank == std::string::npos) blank = text.size();
    words.push_back(text.substr(start, blank - start));
    // Without a further blank, start becomes size + 1 and ends the loop.
    start = blank + 1;
  }
  return WrapPieces(words, width, indent);
}

std::vector<std::string> TwoColumns(const std::vector<std::pair<std::string, std::string>>& rows,
                                    int column, int width) {
  constexpr int kNarrowestText = 30;
  constexpr int kUnderIndent = 4;
  std::vector<std::string> lines;
  for (const auto& [left, right] : rows) {
    // With width 80 and column 24, 56 columns remain for the right text, and a left text of up to
    // 22 fits with two blanks after it.
    const bool beside =
        width - column >= kNarrowestText && static_cast<int>(left.size()) + 2 <= column;
    if (beside) {
      std::vector<std::string> text = WrapText(right, width - column, 0);
      for (size_t i = 0; i < text.size(); ++i) {
        std::string head = i == 0 ? left : std::string();
        // Only pads, never cuts: beside holds only if left is at least two short of column.
        head.resize(static_cast<size_t>(column), ' ');
        lines.push_back(head + text[i]);
      }
    } else {
      for (const std::string& head : WrapText(left, width, 2)) lines.push_back(head);
      for (const std::string& text : WrapText(right, width - kUnderIndent, 0)) {
        lines.push_back(std::string(kUnderIndent, ' ') + text);
      }
    }
  }
  return lines;
}

}  // namespace layout_host
