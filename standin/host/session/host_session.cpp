#include "standin/host/session/host_session.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "control/control_message.h"
#include "standin/host/playback/progress.h"
#include "standin/host/playback/sound_output.h"
#include "standin/host/system/dynamic_library.h"
#include "standin/host/system/interrupt.h"

namespace layout_host {

namespace {
// Texts that the plugin hands over are read no further than this, so a
// missing terminator cannot run the host off the end of memory it owns.
constexpr size_t kMaxPluginText = 4096;

std::string PluginText(const char* text) {
  if (text == nullptr) return "(null)";
  return std::string(text, strnlen(text, kMaxPluginText));
}

// The host commands that layout-host knows by name, for the access
// record's lookup and execute; a command's code is its row number, from 1.
// Every other command text still reaches the instances through evaluate and
// the console's exec, since layout-host passes on whatever it runs.
const char* const kHostCommands[] = {
    "ItemColor",  // CTL_REPORT_COMMAND's name: the plugin reports its position
};
constexpr int kHostCommandCount = static_cast<int>(sizeof kHostCommands / sizeof kHostCommands[0]);

// The sessions alive now: host data that names none of them is refused.
std::vector<const void*>& LiveSessions() {
  static std::vector<const void*> sessions;
  return sessions;
}

// The shortest text that reads back as `value` (no locale is involved).
std::string NumberWord(double value) {
  char buffer[64];
  std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end.ptr);
}

// A string argument as one word of a command: as it is, unless it is empty
// or holds a blank or a quote; then in "quotes", with \" and \\ inside, which
// is how the console splits arguments.
std::string StringWord(const std::string& text) {
  if (!text.empty() && text.find_first_of(" \t\"") == std::string::npos) return text;
  std::string word = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') word += '\\';
    word += c;
  }
  return word + "\"";
}

// One argument of execute as the words it adds to the command text; false
// for a kind layout-host does not take, a string without its terminator
// within bufferSize (when that is positive) or kMaxPluginText, and numbers
// that are not finite.
bool ArgumentWords(const HostValue& value, std::string* words) {
  switch (value.type) {
    case HOST_VALUE_STRING: {
      const HostStringValue& string = value.string;
      if (string.buffer == nullptr) return false;
      const size_t bound =
          string.bufferSize > 0 ? static_cast<size_t>(string.bufferSize) : kMaxPluginText + 1;
      const size_t length = strnlen(string.buffer, bound);
      if (length == bound) return false;
      *words = StringWord(std::string(string.buffer, length));
      return true;
    }
    case HOST_VALUE_INTEGER:
    case HOST_VALUE_BOOLEAN:
      *words = std::to_string(value.integer.value);
      return true;
    case HOST_VALUE_FLOAT:
    case HOST_VALUE_DISTANCE:
      if (!std::isfinite(value.number.value)) return false;
      *words = NumberWord(value.number.value);
      return true;
    case HOST_VALUE_INT_VECTOR:
      *words = std::to_string(value.intVector.value[0]) + " " +
               std::to_string(value.intVector.value[1]) + " " +
               std::to_string(value.intVector.value[2]);
      return true;
    case HOST_VALUE_FLOAT_VECTOR:
    case HOST_VALUE_DISTANCE_VECTOR:
      for (double component : value.vector.value) {
        if (!std::isfinite(component)) return false;
      }
      *words = NumberWord(value.vector.value[0]) + " " + NumberWord(value.vector.value[1]) + " " +
               NumberWord(value.vector.value[2]);
      return true;
    default:
      return false;
  }
}

// The plugin's error text when the sound library would not start, and what
// causes that when the host sees nothing wrong with the output it asked for.
constexpr const char* kSoundStartFailedText = "fserr";
constexpr const char* kSoundStartFailedCauses =
    "the sound device may be held by another program, or missing; close the program that "
    "holds it, then remove the instance and add it again";

#if !defined(_WIN32)
std::string TemporaryDirectory() {
  const char* directory = std::getenv("TMPDIR");
  if (directory == nullptr || *directory == '\0') return "/tmp";
  std::string path = directory;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}
#endif
}  // namespace

HostSession::HostSession(Output& output)
    : output_(output), peer_(ring_, output, progressModel_, [this] { return Receivers(); }) {
  RingServiceFor(&ring_);
  LiveSessions().push_back(this);
}

HostSession::~HostSession() {
  Shutdown();
  RingServiceFor(nullptr);  // the lookup must not hand out a ring that is gone
  std::vector<const void*>& live = LiveSessions();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

bool HostSession::LoadPlugin(const std::string& path, std::vector<std::string>* problems) {
  std::unique_ptr<PluginModule> module = PluginModule::Load(path, &HostGlobalLookup, problems);
  const bool loaded = module != nullptr;
  if (loaded) modules_.push_back(std::move(module));
  // The sound library's clock is looked up in the process, whichever module
  // brought the library in.
  clock_.Bind();
  return loaded;
}

std::vector<MasterServer*> HostSession::Servers() const {
  std::vector<MasterServer*> servers;
  for (const auto& module : modules_) {
    for (const auto& server : module->servers()) servers.push_back(server.get());
  }
  return servers;
}

std::string HostSession::Whose(const Instance& instance) const {
  if (modules_.size() < 2) return "";
  return " (server \"" + instance.server->name + "\" of plugin " + instance.module->path() + ")";
}

bool HostSession::AddInstance(const std::string& name, std::string* error) {
  std::vector<MasterServer*> servers = Servers();
  if (servers.empty()) {
    *error = "no plugin is loaded, so no instance can be made";
    return false;
  }
  if (name.empty()) return AddInstance(servers.front(), error);
  for (MasterServer* server : servers) {
    if (server->name == name) return AddInstance(server, error);
  }
  std::string known;
  for (MasterServer* server : servers) known += (known.empty() ? "" : ", ") + server->name;
  *error = "add: no loaded server is named \"" + name + "\" (servers: " + known + ")";
  return false;
}

bool HostSession::AddInstance(MasterServer* server, std::string* error) {
  instanceChangeNote_.clear();
  if (server == nullptr) return AddInstance(std::string(), error);
  const PluginModule* owner = nullptr;
  for (const auto& module : modules_) {
    for (const auto& candidate : module->servers()) {
      if (candidate.get() == server) owner = module.get();
    }
  }
  // Every instance names the module that serves it, for its errors.
  if (owner == nullptr) {
    *error = "server \"" + server->name + "\" is no server of a loaded plugin";
    return false;
  }
  Instance instance{server, owner, nullptr, nextSerial_++};
  InstanceFunctions* functions = server->handler.inst;
  if (functions == nullptr || functions->create == nullptr) {
    *error = "server \"" + server->name + "\" has no create function";
    if (modules_.size() > 1) *error += " (plugin " + owner->path() + ")";
    return false;
  }
  // A new instance of the plugin starts the sound library again for the
  // instances already there. A report first: the sound may have ended.
  const bool plugin = server->name == CTL_TOPIC;
  bool soundHeard = false;
  bool reopens = false;
  if (plugin && PluginInstances() > 0) {
    CurrentProgressLine(kUnlimitedWidth);
    soundHeard = progressModel_.SoundMayBeHeard();
    reopens = progressModel_.libraryClosed();
  }
  const char* errorText = nullptr;
  instance.handle = functions->create(functions->priv, nullptr, &errorText);
  if (instance.handle == nullptr) {
    *error = "the plugin made no instance" + Whose(instance);
    if (errorText != nullptr) *error += ": " + PluginText(errorText);
    return false;
  }
  instances_.push_back(instance);
  if (plugin) progressModel_.PluginInstanceMade(errorText == nullptr);
  if (plugin && errorText == nullptr && soundHeard) {
    instanceChangeNote_ =
        "the sound library started again for every instance: the sound stopped; restart plays "
        "it from the start";
  } else if (plugin && errorText == nullptr && reopens) {
    instanceChangeNote_ = "the sound library started again for every instance; a load plays again";
  }
  if (errorText != nullptr) {
    *error = "instance " + std::to_string(instances_.size()) + Whose(instance) +
             " was made with the error text: " + PluginText(errorText);
    // The plugin's text for a sound library that did not start says no
    // more; the host tells why, as far as it can.
    if (server->name == CTL_TOPIC && PluginText(errorText) == kSoundStartFailedText) {
      const std::string why = OutputProblem();
      *error += "; the sound library did not start: " +
                (why.empty() ? std::string(kSoundStartFailedCauses) : why);
    }
    return false;
  }
  return true;
}

bool HostSession::RemoveInstance(size_t number, std::string* error) {
  instanceChangeNote_.clear();
  if (instances_.empty()) {
    *error = "there is no instance to remove";
    return false;
  }
  if (number == 0) number = instances_.size();
  if (number > instances_.size()) {
    *error = "there is no instance " + std::to_string(number) + " (instances: 1.." +
             std::to_string(instances_.size()) + ")";
    return false;
  }
  Instance instance = instances_[number - 1];
  instances_.erase(instances_.begin() + static_cast<std::ptrdiff_t>(number - 1));
  if (instance.server->name == CTL_TOPIC) {
    progressModel_.PluginInstanceRemoved();
    if (PluginInstances() > 0) {
      instanceChangeNote_ =
          "the sound library is now closed for every instance, until the next add";
    }
  }
  // Destroying an instance whose event function is still running would pull
  // its memory away under that function: it goes when the call returns.
  if (IsRunning(instance.serial)) {
    removed_.push_back(RemovedInstance{instance, number});
    return true;
  }
  return DestroyInstance(instance, number, error);
}

bool HostSession::DestroyInstance(const Instance& instance, size_t number, std::string* error) {
  InstanceFunctions* functions = instance.server->handler.inst;
  bool ok = true;
  if (functions == nullptr || functions->destroy == nullptr) {
    *error = "server \"" + instance.server->name + "\" has no destroy function; instance " +
             std::to_string(number) + Whose(instance) + " was dropped without it";
    ok = false;
  } else {
    functions->destroy(instance.handle);
  }
  // A destroyed instance must have left the ring: its callback would be
  // called with client data that no longer exists.
  if (ring_.DetachEverywhere(instance.handle) > 0 && ok) {
    *error = "instance " + std::to_string(number) + Whose(instance) +
             " was still attached to the ring after it was destroyed; the host detached it";
    ok = false;
  }
  return ok;
}

std::vector<std::string> HostSession::DescribeInstances() const {
  std::vector<std::string> lines;
  for (size_t i = 0; i < instances_.size(); ++i) {
    const Instance& instance = instances_[i];
    InstanceFunctions* functions = instance.server->handler.inst;
    std::string text = (functions == nullptr || functions->descln == nullptr)
                           ? "(no description function)"
                           : PluginText(functions->descln(instance.handle));
    // The plugin shows INIT until a load names a file.
    if (instance.server->name == CTL_TOPIC && text != "INIT")
      text += progressModel_.DescriptionMark();
    lines.push_back(std::to_string(i + 1) + ": " + instance.server->name + ": " + text);
  }
  return lines;
}

bool HostSession::IsRunning(uint64_t serial) const {
  return std::find(running_.begin(), running_.end(), serial) != running_.end();
}

void HostSession::DestroyIfRemoved(uint64_t serial) {
  if (IsRunning(serial)) return;
  for (size_t i = 0; i < removed_.size(); ++i) {
    if (removed_[i].instance.serial != serial) continue;
    RemovedInstance removed = removed_[i];
    removed_.erase(removed_.begin() + static_cast<std::ptrdiff_t>(i));
    std::string error;
    if (!DestroyInstance(removed.instance, removed.number, &error)) output_.Error(error);
    return;
  }
}

std::string HostSession::NoInstanceNote(const std::string& what) const {
  if (!instances_.empty()) return "";
  const std::vector<MasterServer*> servers = Servers();
  if (servers.empty()) return "no instance exists" + what + ", and no plugin is loaded to make one";
  return "no instance exists" + what + "; add makes one of " + servers.front()->name;
}

std::string HostSession::UnheardOrderNote() const {
  // The host's own peer is always attached; anyone else is an instance.
  if (ring_.AttachedCount(CTL_TOPIC) <= 1) {
    return NoInstanceNote(", so the order reaches nobody");
  }
  if (Receivers() > 0) return "";
  for (MasterServer* server : Servers()) {
    if (server->name == CTL_TOPIC) {
      return std::string("no instance of ") + CTL_TOPIC +
             " exists, so the plugin does not hear the order; add " + CTL_TOPIC + " makes one";
    }
  }
  return "";
}

void HostSession::SendCommandEvent(Instance instance, const std::string& command) {
  // `instance` is a copy: the event function may add or remove instances,
  // which moves the list.
  if (instance.server->handler.event == nullptr) return;
  std::vector<char> text(command.begin(), command.end());
  text.push_back('\0');
  MasterAccess record = {};
  record.eventCode = HOST_MASTER_EVENT_COMMAND;
  record.eventData = text.data();
  record.data = this;
  record.lookup = &HostSession::LookUpCommand;
  record.execute = &HostSession::ExecuteCommand;
  record.evaluate = &HostSession::EvaluateCommand;
  running_.push_back(instance.serial);
  instance.server->handler.event(instance.handle, &record);
  running_.pop_back();  // calls nest, so this one is the innermost
  DestroyIfRemoved(instance.serial);
}

bool HostSession::RunCommand(const std::string& command) {
  if (commandDepth_ > kMaxNestedCommands) {
    // Once per outermost command: a plugin that keeps trying must not
    // flood the console.
    if (!nestingRefusalShown_) {
      output_.Error("a plugin's command \"" + command.substr(0, 80) +
                    "\" was refused: commands run from event functions nest at most " +
                    std::to_string(kMaxNestedCommands) + " deep");
      nestingRefusalShown_ = true;
    }
    return false;
  }
  // The instances are taken by serial when the command starts: one made
  // during the command does not get it, and one destroyed before its turn
  // is passed over.
  std::vector<uint64_t> targets;
  for (const Instance& instance : instances_) targets.push_back(instance.serial);
  ++commandDepth_;
  for (uint64_t serial : targets) {
    auto found =
        std::find_if(instances_.begin(), instances_.end(),
                     [serial](const Instance& instance) { return instance.serial == serial; });
    if (found != instances_.end()) SendCommandEvent(*found, command);
  }
  --commandDepth_;
  if (commandDepth_ == 0) nestingRefusalShown_ = false;
  return true;
}

bool HostSession::Execute(const std::string& command) { return RunCommand(command); }

int HostSession::CommandCode(const char* name) {
  if (name == nullptr) return 0;
  for (int i = 0; i < kHostCommandCount; ++i) {
    if (std::strcmp(name, kHostCommands[i]) == 0) return i + 1;
  }
  return 0;
}

HostSession* HostSession::FromHostData(void* data) {
  const std::vector<const void*>& live = LiveSessions();
  if (data == nullptr || std::find(live.begin(), live.end(), data) == live.end()) return nullptr;
  return static_cast<HostSession*>(data);
}

int QV_HOSTCALL HostSession::LookUpCommand(void* data, const char* name) {
  if (FromHostData(data) == nullptr) return 0;
  return CommandCode(name);
}

int QV_HOSTCALL HostSession::ExecuteCommand(void* data, int code, int argCount,
                                            const HostValue* args, HostValue* result) {
  HostSession* session = FromHostData(data);
  if (session == nullptr || code < 1 || code > kHostCommandCount || argCount < 0) return 0;
  if (argCount > 0 && args == nullptr) return 0;
  std::string command = kHostCommands[code - 1];
  for (int i = 0; i < argCount; ++i) {
    std::string words;
    if (!ArgumentWords(args[i], &words)) return 0;
    command += " " + words;
    if (command.size() > kMaxPluginText) return 0;
  }
  if (!session->Execute(command)) return 0;
  if (result != nullptr) {
    std::memset(result, 0, sizeof *result);
    result->type = HOST_VALUE_NULL;  // layout-host's commands give no value
  }
  return 1;
}

int QV_HOSTCALL HostSession::EvaluateCommand(void* data, const char* command) {
  HostSession* session = FromHostData(data);
  if (session == nullptr || command == nullptr) return 0;
  const size_t length = strnlen(command, kMaxPluginText + 1);
  if (length > kMaxPluginText) return 0;
  std::string text(command, length);
  if (text.find_first_not_of(" \t") == std::string::npos) return 0;  // nothing to run
  return session->Execute(text) ? 1 : 0;
}

std::string HostSession::SendOrder(int32_t code, const std::string& text, int32_t value) {
  return peer_.SendOrder(code, text, value);
}

std::string HostSession::FallBackToWavWithoutDevice() {
#if defined(_WIN32)
  return "";
#else
  if (std::getenv("FSOUND_OUTPUT") != nullptr) return "";
  // The stand-in sound library, whichever module brought it in.
  using DeviceAvailable = int (*)();
  auto available =
      reinterpret_cast<DeviceAvailable>(ProcessSymbol("FSOUND_Standin_DeviceAvailable", nullptr));
  if (available == nullptr || available() == 1) return "";
  std::string path = TemporaryDirectory() + "/layout-host-" + std::to_string(getpid()) + ".wav";
  setenv("FSOUND_OUTPUT", ("wav:" + path).c_str(), 1);
  return "no sound device: playing into " + path +
         " (set FSOUND_OUTPUT=wav:PATH for another file, or FSOUND_OUTPUT=none)";
#endif
}

size_t HostSession::Receivers() const {
  size_t count = 0;
  for (const Instance& instance : instances_) {
    if (instance.server->name == CTL_TOPIC && ring_.IsAttached(instance.handle)) ++count;
  }
  return count;
}

size_t HostSession::PluginInstances() const {
  return static_cast<size_t>(
      std::count_if(instances_.begin(), instances_.end(),
                    [](const Instance& instance) { return instance.server->name == CTL_TOPIC; }));
}

std::string HostSession::CurrentProgressLine(int width) {
  if (!progressModel_.loaded() || Receivers() == 0) return "";
  // Instances of other modules (peers) never get the command; the first
  // instance of the plugin that reports answers.
  std::vector<uint64_t> plugins;
  for (const Instance& instance : instances_) {
    if (instance.server->name == CTL_TOPIC) plugins.push_back(instance.serial);
  }
  peer_.BeginQuietQuery();
  ++commandDepth_;
  for (uint64_t serial : plugins) {
    if (peer_.Answered()) break;
    auto found =
        std::find_if(instances_.begin(), instances_.end(),
                     [serial](const Instance& instance) { return instance.serial == serial; });
    if (found != instances_.end()) SendCommandEvent(*found, CTL_REPORT_COMMAND);
  }
  --commandDepth_;
  int perMille = 0;
  if (!peer_.EndQuietQuery(&perMille)) return "";
  return progressModel_.Line(perMille, clock_.NowMs(), width);
}

void HostSession::DrawProgress() {
  // Plain lines may be as long as they like; one drawn in place must leave
  // the terminal's last column free, or the terminal wraps and every redraw
  // adds a row.
  std::string line =
      CurrentProgressLine(progressLines_ ? kUnlimitedWidth : output_.ProgressWidth());
  if (!line.empty()) output_.Progress(line);
}

int HostSession::Wait(int ms) {
  // A Ctrl-C (caught only in the interactive console) ends the wait, and
  // so does a failed write to standard output, which ends the session.
  const auto interrupted = [this] { return Interrupted() || output_.StdoutFailed(); };
  if (!progress_) return clock_.Wait(ms, 0, nullptr, interrupted);
  // A report before the time passes, for the play state to compare with.
  CurrentProgressLine(kUnlimitedWidth);
  const int passed = clock_.Wait(
      ms, progressLines_ ? 1000 : 100, [this] { DrawProgress(); }, interrupted);
  output_.EndProgress();
  return passed;
}

void HostSession::SetProgress(bool enabled, bool lines) {
  progress_ = enabled;
  progressLines_ = lines;
}

bool HostSession::Shutdown() {
  bool ok = true;
  while (!instances_.empty()) {
    std::string error;
    if (!RemoveInstance(0, &error)) {
      output_.Error(error);
      ok = false;
    }
  }
  clock_.Unbind();
  while (!modules_.empty()) modules_.pop_back();  // the last loaded is unloaded first
  progressModel_.Reset();
  return ok;
}

}  // namespace layout_host
