#include "standin/host/system/output.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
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
  if (out == INVALID_HANDLE_VALUE || GetConsoleMode(out, &mode) == 0) return false;
  if ((mode & kVirtualTerminalProcessing) != 0) return true;
  return SetConsoleMode(out, mode | kVirtualTerminalProcessing) != 0;
#else
  return true;
#endif
}
}  // namespace

Output::Output(bool liveProgress)
    : liveProgress_(liveProgress),
      errorsToTerminal_(StderrIsTerminal()),
      escapes_(liveProgress && TerminalTakesEscapes()) {}

std::string ProgressRedraw(const std::string& text, size_t shownColumns, bool escapes) {
  const std::string line = "  " + text;
  if (escapes) return "\r\033[K" + line;
  return "\r" + line +
         std::string(shownColumns > line.size() ? shownColumns - line.size() : 0, ' ');
}

void Output::Line(const std::string& text) {
  EndProgress();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Output::Error(const std::string& text) {
  EndProgress();
  std::fflush(stdout);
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
  if (liveProgress_) {
    const std::string redraw =
        ProgressRedraw(text, progressShown_ ? progressColumns_ : 0, escapes_);
    std::fwrite(redraw.data(), 1, redraw.size(), stdout);
    progressShown_ = true;
    progressColumns_ = 2 + text.size();
  } else {
    std::fprintf(stdout, "  %s\n", text.c_str());
  }
  std::fflush(stdout);
}

void Output::EndProgress() {
  if (!progressShown_) return;
  std::fputc('\n', stdout);
  std::fflush(stdout);
  progressShown_ = false;
}

int TerminalColumns() {
#if !defined(_WIN32)
  winsize size = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  const char* columns = std::getenv("COLUMNS");
  if (columns != nullptr) {
    int value = std::atoi(columns);
    if (value > 0) return value;
  }
  return 80;
}

int TextWidth() { return TerminalColumns() - 1; }

int Output::ProgressWidth() const { return TerminalColumns() - 3; }

void Output::Flush() {
  std::fflush(stdout);
  std::fflush(stderr);
}

std::vector<std::string> WrapPieces(const std::vector<std::string>& pieces, int width, int indent) {
  std::vector<std::string> rows;
  std::string row;
  const std::string margin(static_cast<size_t>(indent > 0 ? indent : 0), ' ');
  for (const std::string& piece : pieces) {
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
    const bool beside =
        width - column >= kNarrowestText && static_cast<int>(left.size()) + 2 <= column;
    if (beside) {
      std::vector<std::string> text = WrapText(right, width - column, 0);
      for (size_t i = 0; i < text.size(); ++i) {
        std::string head = i == 0 ? left : std::string();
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
