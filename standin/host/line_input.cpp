#include "standin/host/line_input.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#else
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>
#endif

#if defined(LAYOUT_HOST_HAVE_READLINE)
#include <readline/history.h>
#include <readline/readline.h>
#endif

#include "standin/host/system/file_type.h"
#include "standin/host/system/interrupt.h"
#include "standin/host/system/output.h"
#if defined(LAYOUT_HOST_HAVE_READLINE)
#include "standin/sound/decode/loaded_library.h"
#endif

namespace layout_host {

namespace {
constexpr const char* kPrompt = "layout-host> ";
}

bool StdinIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stdin)) != 0;
#else
  return isatty(STDIN_FILENO) != 0;
#endif
}

bool StdoutIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(STDOUT_FILENO) != 0;
#endif
}

#if defined(_WIN32)
struct QuietTerminal::Saved {};
QuietTerminal::QuietTerminal() = default;
QuietTerminal::~QuietTerminal() = default;
#else
struct QuietTerminal::Saved {
  termios settings;
};

QuietTerminal::QuietTerminal() {
  termios settings = {};
  if (!StdinIsTerminal() || tcgetattr(STDIN_FILENO, &settings) != 0) return;
  saved_ = std::make_unique<Saved>(Saved{settings});
  // No echo; and no line editing by the terminal either, so that what is
  // typed reaches the next prompt key by key, as readline reads it. Ctrl-C
  // still raises SIGINT.
  settings.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &settings);
}

QuietTerminal::~QuietTerminal() {
  if (!saved_) return;
  // Ctrl-C makes the terminal drop what was typed before it; what came
  // after goes too, so nothing typed while the line ran runs after it.
  if (Interrupted()) tcflush(STDIN_FILENO, TCIFLUSH);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_->settings);
}
#endif

LineInput LineInput::FromFile(std::FILE* file) {
  LineInput input;
  input.file_ = file;
  return input;
}

LineInput LineInput::FromTerminal(std::function<std::string(int width)> status) {
  LineInput input;
  input.file_ = stdin;
  input.terminal_ = true;
  input.status_ = std::move(status);
  return input;
}

bool LineInput::Next(std::string* line) {
  return terminal_ ? NextInteractive(line) : NextPlain(line);
}

bool LineInput::NextPlain(std::string* line) {
  // Byte by byte, so that a NUL stays in the line (the console refuses that
  // line) instead of cutting it short, and a bare CR ends a line as LF and
  // CR LF do.
  line->clear();
  bool any = false;
  for (int c = std::getc(file_); c != EOF; c = std::getc(file_)) {
    any = true;
    if (c == '\n') return true;
    if (c == '\r') {
      const int next = std::getc(file_);
      if (next != '\n' && next != EOF) std::ungetc(next, file_);
      return true;
    }
    line->push_back(static_cast<char>(c));
  }
  return any;  // a last line without a line end
}

// The status line, if any, and the prompt below it.
void LineInput::ShowPrompt() {
  std::string status = status_ ? status_(TerminalColumns() - 1) : std::string();
  if (!status.empty()) std::printf("%s\n", status.c_str());
  std::fputs(kPrompt, stdout);
  std::fflush(stdout);
}

#if defined(_WIN32)
bool LineInput::NextUnedited(std::string* line) {
  ShowPrompt();
  return NextPlain(line);
}
#else
// Plain lines after a prompt, with the status line above it: the terminal
// does what editing there is. Read from the descriptor a byte at a time, so
// that nothing of a line waits in a buffer when a Ctrl-C drops it: the
// terminal has dropped what it held of the line, and the read that the
// signal interrupts returns without restarting. The line is then dropped
// here too and a fresh prompt follows, as in a shell.
bool LineInput::NextUnedited(std::string* line) {
  ClearInterrupt();  // a Ctrl-C during the last command is spent
  ShowPrompt();
  line->clear();
  bool any = false;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) {
      if (!Interrupted()) continue;
      ClearInterrupt();
      line->clear();
      any = false;
      std::fputc('\n', stdout);  // the terminal has shown the ^C
      ShowPrompt();
      continue;
    }
    if (n <= 0) return any;  // the end of the input (Ctrl-D), or it cannot be read
    // A line ends at LF, CR LF or a CR alone, as in NextPlain.
    const bool afterCr = afterCr_;
    afterCr_ = c == '\r';
    if (c == '\n' && afterCr && !any) continue;
    if (c == '\n' || c == '\r') return true;
    any = true;
    line->push_back(c);
  }
}
#endif

#if defined(LAYOUT_HOST_HAVE_READLINE)

namespace {
constexpr const char* kHistoryFile = ".layout_host_history";
constexpr int kHistoryLines = 1000;
constexpr long kStatusIntervalMs = 250;

// Readline, loaded at the first prompt: a script or piped input never needs
// it. Its variables (rl_point, rl_end, rl_catch_signals) are reached through
// their addresses in the table.
#define QV_READLINE_FUNCTIONS(X) \
  X(add_history)                 \
  X(append_history)              \
  X(history_truncate_file)       \
  X(read_history)                \
  X(stifle_history)              \
  X(write_history)               \
  X(rl_callback_handler_install) \
  X(rl_callback_handler_remove)  \
  X(rl_callback_read_char)       \
  X(rl_callback_sigcleanup)      \
  X(rl_on_new_line)              \
  X(rl_redisplay)                \
  X(rl_replace_line)             \
  X(rl_set_prompt)               \
  X(rl_variable_bind)            \
  X(rl_catch_signals)            \
  X(rl_end)                      \
  X(rl_point)

QV_FUNCTION_TABLE(ReadlineFunctions, "libreadline.so.8", QV_READLINE_FUNCTIONS);

// The loaded readline, or null (said once on standard error) when it
// cannot be loaded.
const ReadlineFunctions* Readline() {
  const ReadlineFunctions* readline = fsound::LoadedFunctions<ReadlineFunctions>();
  static bool told = false;
  if (readline == nullptr && !told) {
    told = true;
    std::fprintf(stderr, "layout-host: %s cannot be loaded, so lines have no editing or history\n",
                 ReadlineFunctions::kSoname);
    std::fflush(stderr);
  }
  return readline;
}

// Readline's callback interface hands each finished line to a plain
// function; these hold it until NextInteractive picks it up.
bool g_lineReady = false;
bool g_inputEnded = false;
std::string g_line;
std::string g_historyPath;

void OnLine(char* text) {
  const ReadlineFunctions& rl = *Readline();
  if (text == nullptr) {
    g_inputEnded = true;
  } else {
    g_line = text;
    if (*text != '\0') {
      rl.add_history(text);
      if (!g_historyPath.empty()) rl.append_history(1, g_historyPath.c_str());
    }
    std::free(text);
  }
  g_lineReady = true;
  rl.rl_callback_handler_remove();
}

// Loads the history of earlier sessions once, and keeps its file short.
void StartHistory(const ReadlineFunctions& rl) {
  static bool started = false;
  if (started) return;
  started = true;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return;
  g_historyPath = std::string(home) + "/" + kHistoryFile;
  // Readline opens the file as it is: a FIFO there would hold the host
  // before its first prompt, waiting for a writer.
  const std::string notRegular = NotARegularFile(g_historyPath);
  if (!notRegular.empty()) {
    std::fprintf(stderr, "layout-host: %s %s, so no history is kept\n", g_historyPath.c_str(),
                 notRegular.c_str());
    std::fflush(stderr);
    g_historyPath.clear();
    return;
  }
  rl.stifle_history(kHistoryLines);
  if (rl.read_history(g_historyPath.c_str()) != 0) {
    // No file yet: make it, so that each line can be appended.
    if (rl.write_history(g_historyPath.c_str()) != 0) g_historyPath.clear();
  } else {
    rl.history_truncate_file(g_historyPath.c_str(), kHistoryLines);
  }
}

// Ctrl-C reaches the host as SIGINT; at the prompt it clears the line.
void CatchInterrupt(const ReadlineFunctions& rl) {
  *rl.rl_catch_signals = 0;  // readline leaves SIGINT to us
  CatchInterrupts();
}

// Bytes typed that no one has read yet.
int PendingKeys() {
  int bytes = 0;
  return ioctl(STDIN_FILENO, FIONREAD, &bytes) == 0 ? bytes : 0;
}

long NowMs() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Moves the cursor to the first column of the row on which readline's
// display of `prompt` and the typed text begins, and clears from there to
// the end of the screen, so the next display starts on the same row.
void EraseDisplay(const std::string& prompt, int point, int columns) {
  const int row = (static_cast<int>(prompt.size()) + point) / columns;
  std::fputc('\r', stdout);
  if (row > 0) std::fprintf(stdout, "\033[%dA", row);
  std::fputs("\033[J", stdout);
}
}  // namespace

bool LineInput::NextInteractive(std::string* line) {
  const ReadlineFunctions* loaded = Readline();
  if (loaded == nullptr) return NextUnedited(line);
  const ReadlineFunctions& rl = *loaded;
  StartHistory(rl);
  CatchInterrupt(rl);
  // Pasted lines come as typed ones, each run in turn: a bracketed paste
  // would become one line, newlines and all, shown at once before the
  // progress line could make room for it.
  rl.rl_variable_bind("enable-bracketed-paste", "off");
  g_lineReady = false;
  g_inputEnded = false;
  ClearInterrupt();  // a Ctrl-C during the last command is spent
  std::string prompt = kPrompt;
  rl.rl_callback_handler_install(prompt.c_str(), OnLine);
  long lastStatus = -kStatusIntervalMs;
  bool keyPressed = false;
  int fittedTyping = 0;  // the typed and pending keys the status left room for
  while (!g_lineReady) {
    if (Interrupted()) {
      ClearInterrupt();
      // Like a shell: the line is dropped, a fresh prompt follows.
      rl.rl_callback_sigcleanup();
      rl.rl_replace_line("", 0);
      *rl.rl_point = *rl.rl_end = 0;
      std::fputs("^C\n", stdout);
      rl.rl_on_new_line();
      rl.rl_redisplay();
    }
    // The status follows the clock and every key, typing or not.
    const long now = NowMs();
    if (status_ && (keyPressed || now - lastStatus >= kStatusIntervalMs)) {
      keyPressed = false;
      lastStatus = now;
      const int columns = TerminalColumns();
      // Keys typed ahead (while the last line ran) reach readline all at
      // once, before the status is asked again: their room is kept free.
      fittedTyping = *rl.rl_end + PendingKeys();
      const int room = columns - static_cast<int>(std::strlen(kPrompt)) - 2 - fittedTyping - 1;
      std::string status = room > 0 ? status_(room) : std::string();
      std::string wanted = status.empty() ? std::string(kPrompt) : status + "  " + kPrompt;
      if (wanted != prompt) {
        EraseDisplay(prompt, *rl.rl_point, columns);
        prompt = wanted;
        rl.rl_set_prompt(prompt.c_str());
        rl.rl_on_new_line();
        rl.rl_redisplay();
      }
      std::fflush(stdout);
    }
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(STDIN_FILENO, &ready);
    long wait = status_ ? std::max(1L, lastStatus + kStatusIntervalMs - NowMs()) : 1000;
    timeval timeout = {static_cast<time_t>(wait / 1000),
                       static_cast<suseconds_t>((wait % 1000) * 1000)};
    int n = select(STDIN_FILENO + 1, &ready, nullptr, nullptr, &timeout);
    if (n > 0) {
      // Keys that came after the status was fitted (a paste, faster than
      // the redraw) get their room before readline shows them.
      if (status_ && *rl.rl_end + PendingKeys() > fittedTyping) {
        keyPressed = true;
        continue;
      }
      rl.rl_callback_read_char();
      keyPressed = true;
    }
    // n < 0: a signal (Ctrl-C, a resize); the loop looks again.
  }
  if (g_inputEnded) {
    std::fputc('\n', stdout);
    return false;
  }
  *line = g_line;
  return true;
}

#else

bool LineInput::NextInteractive(std::string* line) { return NextUnedited(line); }

#endif

}  // namespace layout_host
