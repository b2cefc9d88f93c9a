/*
 * Writes text, errors and the progress line through C stdio. A redrawn progress line leaves the
 * cursor on its row, so Line and Error call EndProgress first to move below it.
 */
#include "output.h"

#include <cstdio>
#include <cstdlib>

#if !defined(_WIN32)
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace layout_host {

void Output::Line(const std::string& text) {
  EndProgress();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Output::Error(const std::string& text) {
  EndProgress();
  // EndProgress may return without flushing, so this keeps earlier output ahead of the error.
  std::fflush(stdout);
  std::fprintf(stderr, "layout-host: %s\n", text.c_str());
  std::fflush(stderr);
}

void Output::Progress(const std::string& text) {
  if (liveProgress_) {
    std::fprintf(stdout, "\r\033[K  %s", text.c_str());
    progressShown_ = true;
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
    // Text that is no number gives 0 and falls through to 80.
    int value = std::atoi(columns);
    if (value > 0) return value;
  }
  return 80;
}

// 80 columns give 77; a terminal of three or fewer gives zero or less.
int Output::ProgressWidth() const { return TerminalColumns() - 3; }

void Output::Flush() {
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace layout_host
