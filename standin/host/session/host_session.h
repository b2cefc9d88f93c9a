// What the stand-in host does with the plugin modules it loaded: it keeps
// the modules in load order and the instances of their master handlers,
// executes commands by sending the command event to every instance, and
// sends orders on the communication ring through its built-in peer
// (built_in_peer.h), which prints every position report it hears on the
// topic as "Time N". The progress line comes from the progress model
// (progress_model.h).
//
// Instances are numbered 1..n in the order they were made; after a removal
// the numbers close up again. Modules stay loaded until Shutdown.
//
// Every event call gets the host's whole master event access record: the
// event code and data, then the session as host data and the three host
// functions. Their behaviour here:
//  - lookup(data, name): the code of a host command that layout-host knows
//    by name (kHostCommands in host_session.cpp: "ItemColor"), matched
//    exactly; 0 for any other name, a null one included.
//  - execute(data, code, argc, args, result): runs the command of that code
//    with the arguments written after its name, as Execute does (strings,
//    integers, booleans, numbers, distances and their vectors; a string
//    with blanks or quotes goes in "quotes"), and sets *result to no value.
//    0 for an unknown code, a bad argument or a refused nesting.
//  - evaluate(data, text): Execute(text), as if typed after `exec`; 0 for a
//    null or blank text, one longer than 4096 bytes, or a refused nesting.
// A null or foreign host data pointer makes each of them return 0. They may
// be called from inside an event function: the nested command reaches every
// instance at once, the caller's included. Commands nest at most
// kMaxNestedCommands deep beneath the outermost one; a deeper one is
// refused (the function returns 0, and one line on standard error says so).
// An instance made while a command runs does not get that command; one
// destroyed while it runs gets no more of it; and one removed while an
// event call of its own is under way (from inside that call, or from a
// command nested in it) leaves the list at once and is destroyed when that
// call returns.
#ifndef LAYOUT_HOST_HOST_SESSION_H
#define LAYOUT_HOST_HOST_SESSION_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "standin/host/playback/playback_clock.h"
#include "standin/host/playback/progress_model.h"
#include "standin/host/plugin/plugin_module.h"
#include "standin/host/session/built_in_peer.h"
#include "standin/host/system/output.h"
#include "standin/ring/ring.h"

namespace layout_host {

class HostSession {
 public:
  explicit HostSession(Output& output);
  // Destroys what is left, like Shutdown.
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Loads one more plugin module, after those already loaded. Each problem
  // found becomes one line in `problems`, naming the module; false when no
  // server of the module can be used.
  bool LoadPlugin(const std::string& path, std::vector<std::string>* problems);

  // Every activated master handler of every module, in load order and, in
  // a module, in the order of its server table.
  std::vector<MasterServer*> Servers() const;

  // Makes an instance of `server` (one of Servers()), or of the first
  // activated master handler when it is null. False, with the reason in
  // *error, when none was made (a server of no loaded module included) or
  // the plugin handed back an error text (the instance is then kept, as the
  // plugin asks).
  bool AddInstance(MasterServer* server, std::string* error);
  // The same for the server named `name` (the first of that name in load
  // order), or the first server when `name` is empty.
  bool AddInstance(const std::string& name, std::string* error);
  // Destroys instance `number` (1-based); 0 means the newest. False with
  // *error when there is no such instance or the plugin misbehaved.
  bool RemoveInstance(size_t number, std::string* error);
  // What the last AddInstance or RemoveInstance did to the instances of
  // the plugin already there, which share one sound library, or "": an
  // instance of the plugin starts the library again for all, which stops
  // the sound; one that leaves closes it for all those left.
  const std::string& InstanceChangeNote() const { return instanceChangeNote_; }
  // "K: server: description line" for each instance; an instance of the
  // plugin that names a file that does not play since an instance left
  // says so after it (ProgressModel::DescriptionMark).
  std::vector<std::string> DescribeInstances() const;
  size_t InstanceCount() const { return instances_.size(); }
  // "" while an instance exists; otherwise that none does, how to make one
  // and, as `what` (", so no report comes"), what follows from it.
  std::string NoInstanceNote(const std::string& what) const;
  // "" while an instance of the plugin listens on its topic; otherwise who
  // an order sent now reaches, and how to make an instance that hears it.
  std::string UnheardOrderNote() const;

  // How deep commands run from inside event functions may nest beneath the
  // outermost command.
  static constexpr int kMaxNestedCommands = 16;

  // The command event (code 1, `command`) to every instance's event
  // function, in instance order. False, with nothing sent, when it would
  // nest deeper than kMaxNestedCommands.
  bool Execute(const std::string& command);

  // The code that the access record's lookup gives for `name`: 1 and on
  // for the host commands layout-host knows, 0 for any other name.
  static int CommandCode(const char* name);
  // The order from the built-in peer (BuiltInPeer::SendOrder): returns what
  // the host found wrong with the file of a load order, or "".
  std::string SendOrder(int32_t code, const std::string& text, int32_t value);
  // What the host noted of the file of the last load order it sent, which
  // plays (BuiltInPeer::LoadNote), or "".
  const std::string& LoadNote() const { return peer_.LoadNote(); }

  // The length of the file of the last load order the session sent or
  // heard, as the host found it, or -1 when it does not know it.
  long long LoadedLengthMs() const { return progressModel_.lengthMs(); }

  // When FSOUND_OUTPUT is unset and the stand-in sound library reports no
  // audio device, sets FSOUND_OUTPUT to a new WAV file in the temporary
  // directory, so that instances start cleanly and their sound can be heard
  // afterwards. Returns the line that says so, or "" when nothing changed.
  // Call after LoadPlugin and before the first AddInstance.
  std::string FallBackToWavWithoutDevice();

  // Lets `ms` of playback pass, or less when a Ctrl-C comes (see
  // interrupt.h); with progress on, the progress line is drawn while it
  // passes. Returns the milliseconds that passed.
  int Wait(int ms);
  // Turns the progress line on or off; `lines` draws it as plain lines,
  // one a second, instead of in place.
  void SetProgress(bool enabled, bool lines);
  // The current progress line in at most `width` columns, or "" when
  // nothing is loaded, nothing answered, no stream is open (the host knows
  // of none and the report says 0) or no form of the line fits
  // (ProgressModel::Line). The position is asked of the plugin quietly: the
  // report command goes to the instances of QV_SndHub alone, one after
  // another until one answers, and the ring hands the report to the host
  // alone, so no peer can tell that the line exists.
  std::string CurrentProgressLine(int width);

  // Destroys every instance (newest first) and unloads the modules (the
  // last loaded first); false
  // when the plugin misbehaved on the way (each problem has been shown).
  bool Shutdown();

 private:
  struct Instance {
    MasterServer* server;
    const PluginModule* module;  // the module that serves it
    void* handle;                // the plugin's instance
    uint64_t serial;             // never reused while the session lives
  };
  // An instance removed while its event function ran, to be destroyed
  // when that call returns; `number` is the one it had in the list.
  struct RemovedInstance {
    Instance instance;
    size_t number;
  };

  // " (server S of plugin PATH)" when several modules are loaded, so that
  // an error says whose instance it is; "" with one module.
  std::string Whose(const Instance& instance) const;

  // Instances of the QV_SndHub server attached to the topic: each applies
  // every order once.
  size_t Receivers() const;
  // Instances of the QV_SndHub server, attached or not.
  size_t PluginInstances() const;
  // Sends the command event to every instance that exists when it starts
  // and still exists when its turn comes. False when the nesting is refused.
  bool RunCommand(const std::string& command);
  void SendCommandEvent(Instance instance, const std::string& command);
  // Destroys an instance that is out of the list already; false with
  // *error when the plugin misbehaved.
  bool DestroyInstance(const Instance& instance, size_t number, std::string* error);
  // Destroys `serial` now if it was removed and none of its event calls is
  // under way any more.
  void DestroyIfRemoved(uint64_t serial);
  bool IsRunning(uint64_t serial) const;
  void DrawProgress();

  // The host functions of the access record; `data` is the session.
  static HostSession* FromHostData(void* data);
  static int QV_HOSTCALL LookUpCommand(void* data, const char* name);
  static int QV_HOSTCALL ExecuteCommand(void* data, int code, int argCount, const HostValue* args,
                                        HostValue* result);
  static int QV_HOSTCALL EvaluateCommand(void* data, const char* command);

  Output& output_;
  CommunicationRing ring_;
  std::vector<std::unique_ptr<PluginModule>> modules_;  // in load order
  std::vector<Instance> instances_;
  uint64_t nextSerial_ = 1;
  // Serials of the instances whose event function is running, the
  // innermost call last.
  std::vector<uint64_t> running_;
  std::vector<RemovedInstance> removed_;  // removed during their own event call
  int commandDepth_ = 0;                  // commands under way, nested ones included
  bool nestingRefusalShown_ = false;      // ...and one of them was refused and said so
  std::string instanceChangeNote_;        // InstanceChangeNote()
  PlaybackClock clock_;

  bool progress_ = false;
  bool progressLines_ = false;
  ProgressModel progressModel_;
  BuiltInPeer peer_;  // after the ring and the model, which it uses
};

}  // namespace layout_host

#endif
