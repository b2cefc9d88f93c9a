// layout-host: a stand-in for the layout program's plugin host, enough to
// run a master handler plugin and to try the orders a peer plugin sends it.
//
//   layout-host [--plugin PATH] [--instances N] [--script FILE]
//               [--echo] [--progress | --no-progress] [--version]
//
// Loads each plugin module given with --plugin, in that order (by default
// the qv_sndhub module beside this program), activates every master handler
// server of each, makes N instances of each server (default 1) in load order
// and runs console commands from FILE, or from standard input. Exit status: 0 when every line
// succeeded, 1 when any line (or loading the plugin, or making the first
// instances) failed, 2 for a wrong command line. A write to standard output
// that fails (a full device, a closed terminal) ends the session with one
// line on standard error and status 1; a closed pipe ends it quietly, by
// SIGPIPE once the session is shut and the recording is finished, as a
// program ends that does not catch the signal.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "standin/host/console.h"
#include "standin/host/line_input.h"
#include "standin/host/playback/sound_output.h"
#include "standin/host/session/host_session.h"
#include "standin/host/system/dynamic_library.h"
#include "standin/host/system/interrupt.h"
#include "standin/host/system/output.h"

namespace {

#if defined(_WIN32)
constexpr const char* kDefaultPluginFile = "qv_sndhub.p";
constexpr char kSeparator = '\\';
// What ends the input at a Windows console: Ctrl-Z at the start of a line.
constexpr const char* kLeaveKeys = "Ctrl-Z then Enter";
#else
constexpr const char* kDefaultPluginFile = "qv_sndhub.so";
constexpr char kSeparator = '/';
constexpr const char* kLeaveKeys = "Ctrl-D";
#endif

struct Options {
  std::vector<std::string> plugins;  // in load order
  std::string script;
  int instances = 1;
  bool echo = false;
  int progress = -1;  // -1: on when standard output is a terminal
};

void PrintUsage(std::FILE* to) {
  // Broken at blanks to the terminal's width; the usage line breaks only
  // between its bracketed parts.
  const int width = layout_host::TextWidth();
  const std::vector<std::string> synopsis = {"usage: layout-host", "[--plugin PATH]",
                                             "[--instances N]",    "[--script FILE]",
                                             "[--echo]",           "[--progress | --no-progress]",
                                             "[--version]"};
  for (const std::string& row : layout_host::WrapPieces(synopsis, width, 19)) {
    std::fprintf(to, "%s\n", row.c_str());
  }
  const std::vector<std::pair<std::string, std::string>> options = {
      {"--plugin PATH", std::string("a plugin module to load; give it once per module, they load "
                                    "in that order (default: ") +
                            kDefaultPluginFile + " beside this program)"},
      {"--instances N", "instances of each server to make at start (default 1)"},
      {"--script FILE", "read commands from FILE instead of standard input"},
      {"--echo", "show each script line before running it"},
      {"--progress", "draw the progress line during wait even off a terminal"},
      {"--no-progress", "never draw it"},
      {"--version", "show the version of layout-host and QV_SndHub, and leave"},
  };
  for (const std::string& row : layout_host::TwoColumns(options, 16, width - 2)) {
    std::fprintf(to, "  %s\n", row.c_str());
  }
  std::fprintf(to, "Commands (type help in the console):\n");
  for (const std::string& line : layout_host::Console::HelpLines(width - 2)) {
    std::fprintf(to, "  %s\n", line.c_str());
  }
}

// Parses the command line; false (after a message) when it is wrong.
bool ParseOptions(int argc, char** argv, Options* options, bool* helpOnly, bool* versionOnly) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    size_t equals = arg.find('=');
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
      hasValue = true;
    }
    auto takeValue = [&]() {
      if (hasValue) return true;
      if (i + 1 >= argc) {
        std::fprintf(stderr, "layout-host: %s needs a value\n", arg.c_str());
        return false;
      }
      value = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      *helpOnly = true;
      return true;
    }
    if (arg == "--version" && !hasValue) {
      *versionOnly = true;
      return true;
    }
    if (arg == "--plugin") {
      if (!takeValue()) return false;
      options->plugins.push_back(value);
    } else if (arg == "--script") {
      if (!takeValue()) return false;
      options->script = value;
    } else if (arg == "--instances") {
      if (!takeValue()) return false;
      int32_t n = 0;
      if (!layout_host::ParseInt32(value, &n) || n < 0 || n > 1000) {
        std::fprintf(stderr, "layout-host: --instances wants a count from 0 to 1000, not \"%s\"\n",
                     value.c_str());
        return false;
      }
      options->instances = n;
    } else if (arg == "--echo" && !hasValue) {
      options->echo = true;
    } else if (arg == "--progress" && !hasValue) {
      options->progress = 1;
    } else if (arg == "--no-progress" && !hasValue) {
      options->progress = 0;
    } else {
      std::fprintf(stderr, "layout-host: unknown option \"%s\" (--help lists them)\n", argv[i]);
      return false;
    }
  }
  return true;
}

// Loads the plugin modules, plays into a WAV file when there is no sound
// device, and makes the first instances: N of each server, server after
// server in load order. False when any of it failed (each problem has been
// shown). *fallbackWav is the WAV file the host chose, or "".
bool StartSession(const Options& options, layout_host::HostSession& session,
                  layout_host::Output& output, std::string* fallbackWav) {
  bool ok = true;
  for (const std::string& plugin : options.plugins) {
    std::vector<std::string> problems;
    session.LoadPlugin(plugin, &problems);
    for (const std::string& problem : problems) output.Error(problem);
    if (!problems.empty()) ok = false;
  }
  // Before the first instance starts the sound library.
  std::string fallback = session.FallBackToWavWithoutDevice();
  // The file the host chose is looked at again at the end.
  *fallbackWav = fallback.empty() ? std::string() : layout_host::WavOutputPath();
  if (!fallback.empty()) output.Note(fallback);

  for (layout_host::MasterServer* server : session.Servers()) {
    for (int i = 0; i < options.instances; ++i) {
      std::string error;
      const size_t before = session.InstanceCount();
      if (!session.AddInstance(server, &error)) {
        output.Error(error);
        ok = false;
        if (session.InstanceCount() == before) break;  // none made: stop trying this server
      }
    }
  }
  // With no server at all, the one try above did not happen: say why.
  if (session.Servers().empty() && options.instances > 0) {
    std::string error;
    if (!session.AddInstance(std::string(), &error)) output.Error(error);
    ok = false;
  }
  return ok;
}

// Runs the console on every line of `input` until it ends or a line quits;
// false when any line failed.
bool RunLines(layout_host::Console& console, layout_host::LineInput& input,
              layout_host::Output& output, bool interactive, bool echo) {
  bool ok = true;
  std::string line;
  // A failed write to standard output ends the session (see Output::EndStdout).
  for (int number = 1; !console.quitRequested() && !output.StdoutFailed() && input.Next(&line);
       ++number) {
    if (echo) {
      size_t start = line.find_first_not_of(" \t");
      if (start != std::string::npos) {
        output.Line(line[start] == '#' ? line.substr(start) : "> " + line.substr(start));
      }
    }
    std::string where = interactive ? std::string() : "line " + std::to_string(number) + ": ";
    if (interactive) {
      // Keys typed while the line runs wait, unshown, for the next prompt.
      layout_host::QuietTerminal quiet;
      if (!console.RunLine(line, where)) ok = false;
    } else if (!console.RunLine(line, where)) {
      ok = false;
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  layout_host::HoldClosedStandardStreams();
  Options options;
  bool helpOnly = false;
  bool versionOnly = false;
  if (!ParseOptions(argc, argv, &options, &helpOnly, &versionOnly)) return 2;
  layout_host::IgnoreBrokenPipes();
  if (helpOnly) {
    PrintUsage(stdout);
    layout_host::Output output(false);
    const int status = output.EndStdout(0);
    output.EndIfPipeClosed();
    return status;
  }
  if (versionOnly) {
    std::printf("layout-host %s, the stand-in host of QV_SndHub %s\n", QV_VERSION, QV_VERSION);
    layout_host::Output output(false);
    const int status = output.EndStdout(0);
    output.EndIfPipeClosed();
    return status;
  }

  std::FILE* script = nullptr;
  if (!options.script.empty()) {
    script = std::fopen(options.script.c_str(), "r");
    if (script == nullptr) {
      std::fprintf(stderr, "layout-host: cannot open the script %s: %s\n", options.script.c_str(),
                   std::strerror(errno));
      return 2;
    }
  }
  if (options.plugins.empty()) {
    options.plugins.push_back(layout_host::ProgramDirectory(argc > 0 ? argv[0] : nullptr) +
                              kSeparator + kDefaultPluginFile);
  }

  const bool interactive = script == nullptr && layout_host::StdinIsTerminal();
  const bool stdoutTerminal = layout_host::StdoutIsTerminal();
  const bool progress = options.progress == -1 ? stdoutTerminal : options.progress == 1;

  layout_host::Output output(stdoutTerminal);
  layout_host::HostSession session(output);
  session.SetProgress(progress, !stdoutTerminal);
  std::string fallbackWav;
  bool failed = !StartSession(options, session, output, &fallbackWav);

  layout_host::Console console(session, output);
  layout_host::LineInput input =
      interactive ? layout_host::LineInput::FromTerminal([&session, progress](int width) {
        return progress ? session.CurrentProgressLine(width) : std::string();
      })
                  : layout_host::LineInput::FromFile(script != nullptr ? script : stdin);

  // Once, before the first prompt: where to start.
  if (interactive) {
    output.Line(std::string("Type help to list the commands, ") + kLeaveKeys + " to leave.");
    // Ctrl-C now clears the line typed or cuts short the line that runs.
    layout_host::CatchInterrupts();
  }
  if (!RunLines(console, input, output, interactive, options.echo)) failed = true;

  if (!session.Shutdown()) failed = true;
  const int status = output.EndStdout(failed ? 1 : 0);
  // The sound library is unloaded now, and its WAV file complete.
  const std::string recording = layout_host::FinishFallbackRecording(fallbackWav);
  if (!recording.empty()) output.Note(recording);
  if (script != nullptr) std::fclose(script);
  output.Flush();
  output.EndIfPipeClosed();
  return status;
}
