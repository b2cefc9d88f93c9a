// A plugin module loaded the way the host loads one: open the file, read and
// check `_mod_descrip`, run its startup function, walk the server table and
// activate every "MasterHandler" server with the newest interface version it
// takes.
#ifndef LAYOUT_HOST_PLUGIN_MODULE_H
#define LAYOUT_HOST_PLUGIN_MODULE_H

#include <memory>
#include <string>
#include <vector>

#include "platform/host_api.h"
#include "standin/host/system/dynamic_library.h"

namespace layout_host {

// One activated master handler server. Its records live at a fixed address
// for as long as the module is loaded: the plugin filled them in and the
// host calls through them.
struct MasterServer {
  std::string name;
  int version = 0;  // the MasterHandler version it took at activation
  InstanceFunctions functions{};
  MasterHandler handler{};
};

class PluginModule {
 public:
  // Loads and starts the module at `path`. Returns null when it cannot be
  // used at all. Every problem found, fatal or not, is appended to
  // `problems` as one line of text (a refused activation, a server without
  // an activation function, ...).
  static std::unique_ptr<PluginModule> Load(const std::string& path, GlobalLookup* lookup,
                                            std::vector<std::string>* problems);
  // Runs the module's shutdown function and unloads it.
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  const std::string& path() const { return path_; }
  // The activated servers, in the order of the server table.
  const std::vector<std::unique_ptr<MasterServer>>& servers() const { return servers_; }

 private:
  PluginModule() = default;

  std::string path_;
  std::unique_ptr<DynamicLibrary> library_;
  const ModuleDescriptor* descriptor_ = nullptr;
  void* serverData_ = nullptr;  // what startup returned; handed back to shutdown
  std::vector<std::unique_ptr<MasterServer>> servers_;
};

// Activates `server`, row `index` of its module's server table, with the
// host's master handler records: offers HOST_MASTER_VERSION_NEWEST first and
// each lower version down to HOST_MASTER_VERSION_OLDEST while the server
// answers HOST_AFUNC_BADVERSION, and stops at the first other answer. Null,
// with one line in `problems` (after `where`), when the server has no
// activation function, refuses every version, fails otherwise, or leaves its
// instance functions unset.
std::unique_ptr<MasterServer> ActivateMasterServer(const ServerRecord& server, size_t index,
                                                   GlobalLookup* lookup, const std::string& where,
                                                   std::vector<std::string>* problems);

// The class name of the servers this host runs.
constexpr const char* kMasterHandlerClass = "MasterHandler";

}  // namespace layout_host

#endif
