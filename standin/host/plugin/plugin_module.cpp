#include "standin/host/plugin/plugin_module.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace layout_host {

namespace {

// Server tables end with a row of nulls; a table that runs on for longer
// than this is taken to be missing its end.
constexpr size_t kMaxServerRows = 256;

// Stands in for the host's item-functions table, which a master handler
// leaves as the host set it.
struct ItemFunctionsPlaceholder {
  void* unused[8];
};
ItemFunctionsPlaceholder g_itemFunctions = {};

std::string Hex(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(value));
  return buffer;
}

std::string ServerLabel(const ServerRecord& row, size_t index) {
  if (row.name != nullptr) return std::string("\"") + row.name + "\"";
  return "#" + std::to_string(index + 1) + " (no name)";
}

// Reads `_mod_descrip` from `library` and checks what the host relies on:
// the sync value, system version and machine, a startup function and a
// server table. Null, with what is wrong in *problem, when it fails.
const ModuleDescriptor* ReadDescriptor(const DynamicLibrary& library, std::string* problem) {
  const auto* descriptor = static_cast<const ModuleDescriptor*>(library.Symbol("_mod_descrip"));
  if (descriptor == nullptr) {
    *problem = "exports no module descriptor _mod_descrip";
    return nullptr;
  }
  std::string wrong;
  auto mismatch = [&wrong](const char* field, uint32_t found, uint32_t expected) {
    if (found == expected) return;
    if (!wrong.empty()) wrong += "; ";
    wrong += std::string(field) + " is " + Hex(found) + ", expected " + Hex(expected);
  };
  mismatch("sync value", descriptor->sysSync, HOST_MODULE_SYNC);
  mismatch("system version", descriptor->sysVersion, HOST_MODULE_SYSTEM_VERSION);
  mismatch("machine", descriptor->sysMachine, HOST_MODULE_MACHINE);
  if (!wrong.empty()) {
    *problem = "not a module for this host: " + wrong;
    return nullptr;
  }
  if (descriptor->startup == nullptr) {
    *problem = "module descriptor has no startup function";
    return nullptr;
  }
  if (descriptor->serverDefs == nullptr) {
    *problem = "module descriptor has no server table";
    return nullptr;
  }
  return descriptor;
}

// Walks the server table to its row of nulls and activates every
// "MasterHandler" server in it, in the table's order; each problem is one
// line in `problems`.
std::vector<std::unique_ptr<MasterServer>> ActivateServers(const ServerRecord* table,
                                                           GlobalLookup* lookup,
                                                           const std::string& where,
                                                           std::vector<std::string>* problems) {
  std::vector<std::unique_ptr<MasterServer>> servers;
  for (size_t row = 0;; ++row) {
    if (row == kMaxServerRows) {
      problems->push_back(where + "server table has no end row within " +
                          std::to_string(kMaxServerRows) + " rows");
      break;
    }
    const ServerRecord& server = table[row];
    if (server.className == nullptr) break;
    if (std::strcmp(server.className, kMasterHandlerClass) != 0) continue;
    std::unique_ptr<MasterServer> master =
        ActivateMasterServer(server, row, lookup, where, problems);
    if (master) servers.push_back(std::move(master));
  }
  return servers;
}

}  // namespace

std::unique_ptr<MasterServer> ActivateMasterServer(const ServerRecord& server, size_t index,
                                                   GlobalLookup* lookup, const std::string& where,
                                                   std::vector<std::string>* problems) {
  if (server.activate == nullptr) {
    problems->push_back(where + "server " + ServerLabel(server, index) +
                        " has no activation function");
    return nullptr;
  }
  auto master = std::make_unique<MasterServer>();
  master->name = server.name != nullptr ? server.name : "";
  // The newest version first; a server that refuses it as a version it does
  // not serve is offered each lower one in turn, into fresh records each
  // time, so that nothing a refusing call wrote is taken for its answer.
  int result = HOST_AFUNC_BADVERSION;
  int version = HOST_MASTER_VERSION_NEWEST;
  for (; version >= HOST_MASTER_VERSION_OLDEST; --version) {
    master->functions = InstanceFunctions{};
    master->handler = MasterHandler{};
    master->handler.inst = &master->functions;
    master->handler.item = &g_itemFunctions;
    result = server.activate(version, lookup, &master->handler, nullptr);
    if (result != HOST_AFUNC_BADVERSION) break;
  }
  if (result != HOST_AFUNC_OK) {
    const std::string offered = version < HOST_MASTER_VERSION_OLDEST
                                    ? "every MasterHandler version from " +
                                          std::to_string(HOST_MASTER_VERSION_NEWEST) + " to " +
                                          std::to_string(HOST_MASTER_VERSION_OLDEST)
                                    : "MasterHandler version " + std::to_string(version);
    problems->push_back(where + "server " + ServerLabel(server, index) +
                        " refused activation with " + offered + " (result " +
                        std::to_string(result) + ")");
    return nullptr;
  }
  master->version = version;
  if (master->handler.inst == nullptr) {
    problems->push_back(where + "server " + ServerLabel(server, index) +
                        " left its master handler without instance functions");
    return nullptr;
  }
  return master;
}

std::unique_ptr<PluginModule> PluginModule::Load(const std::string& path, GlobalLookup* lookup,
                                                 std::vector<std::string>* problems) {
  const std::string where = "plugin " + path + ": ";
  std::string reason;
  std::unique_ptr<DynamicLibrary> library = DynamicLibrary::Open(path, &reason);
  if (!library) {
    problems->push_back(where + "cannot be loaded: " + reason);
    return nullptr;
  }
  const ModuleDescriptor* descriptor = ReadDescriptor(*library, &reason);
  if (descriptor == nullptr) {
    problems->push_back(where + reason);
    return nullptr;
  }
  std::unique_ptr<PluginModule> module(new PluginModule());
  module->path_ = path;
  module->library_ = std::move(library);
  module->serverData_ = descriptor->startup();
  if (module->serverData_ == nullptr) {
    problems->push_back(where + "module startup failed (returned null)");
    return nullptr;  // a module that did not start is not shut down
  }
  module->descriptor_ = descriptor;  // from now on the destructor shuts the module down
  module->servers_ = ActivateServers(descriptor->serverDefs, lookup, where, problems);
  if (module->servers_.empty()) {
    problems->push_back(where + "no \"MasterHandler\" server could be activated");
    return nullptr;  // the destructor shuts the module down and unloads it
  }
  return module;
}

PluginModule::~PluginModule() {
  if (descriptor_ != nullptr && descriptor_->shutdown != nullptr) {
    descriptor_->shutdown(serverData_);
  }
}

}  // namespace layout_host
