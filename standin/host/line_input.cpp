#include "line_input.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/select.h>
#include <unistd.h>
#endif

#if defined(LAYOUT_HOST_HAVE_READLINE)
#include <readline/history.h>
#include <readline/readline.h>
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

LineInput LineInput::FromFile(std::FILE* file) {
  LineInput input;
  input.file_ = file;
  return input;
}

LineInput LineInput::FromTerminal(std::function<std::string()> idleStatus) {
  LineInput input;
  input.file_ = stdin;
  input.terminal_ = true;
  input.idleStatus_ = std::move(idleStatus);
  return input;
}

bool LineInput::Next(std::string* line) {
  return terminal_ ? NextInteractive(line) : NextPlain(line);
}

bool LineInput::NextPlain(std::string* line) {
  line->clear();
  char buffer[1024];
  bool any = false;
  while (std::fgets(buffer, sizeof buffer, file_) != nullptr) {
    any = true;
    size_t n = std::strlen(buffer);
    if (n > 0 && buffer[n - 1] == '\n') {
      line->append(buffer, n - 1);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return true;
    }
    line->append(buffer, n);
  }
  return any;  // a last line without a line end
}

#if defined(LAYOUT_HOST_HAVE_READLINE)

namespace {
// Readline's callback interface hands each finished line to a plain
// function; these hold it until NextInteractive picks it up.
bool g_lineReady = false;
bool g_inputEnded = false;
std::string g_line;

void OnLine(char* text) {
  if (text == nullptr) {
    g_inputEnded = true;
  } else {
    g_line = text;
    if (*text != '\0') add_history(text);
    std::free(text);
  }
  g_lineReady = true;
  rl_callback_handler_remove();
}
}  // namespace

bool LineInput::NextInteractive(std::string* line) {
  g_lineReady = false;
  g_inputEnded = false;
  std::string prompt = kPrompt;
  rl_callback_handler_install(prompt.c_str(), OnLine);
  while (!g_lineReady) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(STDIN_FILENO, &ready);
    timeval timeout = {0, 250 * 1000};
    int n = select(STDIN_FILENO + 1, &ready, nullptr, nullptr, &timeout);
    if (n > 0) {
      rl_callback_read_char();
      continue;
    }
    if (n < 0) continue;  // a signal; look again
    if (!idleStatus_) continue;
    std::string status = idleStatus_();
    std::string wanted = status.empty() ? std::string(kPrompt) : status + "  " + kPrompt;
    if (wanted != prompt) {
      prompt = wanted;
      // Back to the start of the line, clear it, and let readline draw the
      // new prompt with what has been typed so far.
      std::fputs("\r\033[K", stdout);
      std::fflush(stdout);
      rl_set_prompt(prompt.c_str());
      rl_on_new_line();
      rl_redisplay();
    }
  }
  if (g_inputEnded) {
    std::fputc('\n', stdout);
    return false;
  }
  *line = g_line;
  return true;
}

#else

bool LineInput::NextInteractive(std::string* line) {
  std::string status = idleStatus_ ? idleStatus_() : std::string();
  if (!status.empty()) std::printf("%s\n", status.c_str());
  std::fputs(kPrompt, stdout);
  std::fflush(stdout);
  return NextPlain(line);
}

#endif

}  // namespace layout_host
