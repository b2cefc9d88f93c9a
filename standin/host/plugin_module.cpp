/*
 * Opens a plugin library, checks its descriptor and turns the usable rows of its server table into
 * activated MasterServer records. Load works in stages: a failure up to the server table check
 * returns null before any plugin function has run, while a later one also destroys a module object
 * that already owns the library. A bad row costs only that row, and the load succeeds if at least
 * one server activates. The descriptor and the server table are read through pointers obtained
 * from the library, so it has to stay loaded while they are in use.
 */
#include "standin/host/plugin_module.h"

#include <cstdio>
#include <cstring>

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
// One table shared by every server activated here, so anything a plugin wrote into it would be
// seen by the others.
ItemFunctionsPlaceholder g_itemFunctions = {};

std::string Hex(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(value));
  return buffer;
}

// Names a server for a problem line; a nameless one goes by its table row counted from 1, so index
// 0 gives "#1 (no name)".
std::string ServerLabel(const ServerRecord& row, size_t index) {
  if (row.name != nullptr) return std::string("\"") + row.name + "\"";
  return "#" + std::to_string(index + 1) + " (no name)";
}

}  // namespace

std::unique_ptr<PluginModule> PluginModule::Load(const std::string& path, GlobalLookup* lookup,
                                                 std::vector<std::string>* problems) {
  const std::string where = "plugin " + path + ": ";
  std::string reason;
  std::unique_ptr<DynamicLibrary> library = DynamicLibrary::Open(path, &reason);
  if (!library) {
    problems->push_back(where + "cannot be loaded: " + reason);
    return nullptr;
  }
  const auto* descriptor = static_cast<const ModuleDescriptor*>(library->Symbol("_mod_descrip"));
  if (descriptor == nullptr) {
    problems->push_back(where + "exports no module descriptor _mod_descrip");
    return nullptr;
  }

  std::string wrong;
  // Collects each differing field instead of stopping at the first, so one problem line shows all
  // the mismatches, joined by "; ".
  auto mismatch = [&wrong](const char* field, uint32_t found, uint32_t expected) {
    if (found == expected) return;
    if (!wrong.empty()) wrong += "; ";
    wrong += std::string(field) + " is " + Hex(found) + ", expected " + Hex(expected);
  };
  mismatch("sync value", descriptor->sysSync, HOST_MODULE_SYNC);
  mismatch("system version", descriptor->sysVersion, HOST_MODULE_SYSTEM_VERSION);
  mismatch("machine", descriptor->sysMachine, HOST_MODULE_MACHINE);
  if (!wrong.empty()) {
    problems->push_back(where + "not a module for this host: " + wrong);
    return nullptr;
  }
  if (descriptor->startup == nullptr) {
    problems->push_back(where + "module descriptor has no startup function");
    return nullptr;
  }
  if (descriptor->serverDefs == nullptr) {
    problems->push_back(where + "module descriptor has no server table");
    return nullptr;
  }

  std::unique_ptr<PluginModule> module(new PluginModule());
  module->path_ = path;
  // The module owns the library before startup runs, so the failure returns below clean up through
  // the destructor.
  module->library_ = std::move(library);
  module->descriptor_ = descriptor;
  module->serverData_ = descriptor->startup();
  if (module->serverData_ == nullptr) {
    problems->push_back(where + "module startup failed (returned null)");
    module->descriptor_ = nullptr;  // a module that did not start is not shut down
    return nullptr;
  }

  size_t row = 0;
  for (;; ++row) {
    // Tested before the row is read, so rows 0 to 255 are the only ones touched; servers activated
    // by then are kept.
    if (row == kMaxServerRows) {
      problems->push_back(where + "server table has no end row within " +
                          std::to_string(kMaxServerRows) + " rows");
      break;
    }
    const ServerRecord& server = descriptor->serverDefs[row];
    if (server.className == nullptr) break;
    if (std::strcmp(server.className, kMasterHandlerClass) != 0) continue;
    if (server.activate == nullptr) {
      problems->push_back(where + "server " + ServerLabel(server, row) +
                          " has no activation function");
      continue;
    }
    auto master = std::make_unique<MasterServer>();
    master->name = server.name != nullptr ? server.name : "";
    // The handler points into its own MasterServer, which is why the record lives on the heap:
    // moving the unique_ptr into servers_ leaves that address unchanged.
    master->handler.inst = &master->functions;
    master->handler.item = &g_itemFunctions;
    int result = server.activate(HOST_MASTER_VERSION, lookup, &master->handler, nullptr);
    if (result != HOST_AFUNC_OK) {
      problems->push_back(where + "server " + ServerLabel(server, row) +
                          " refused activation with MasterHandler version " +
                          std::to_string(HOST_MASTER_VERSION) + " (result " +
                          std::to_string(result) + ")");
      continue;
    }
    // The activation function can overwrite this pointer, so it is tested again after a successful
    // result.
    if (master->handler.inst == nullptr) {
      problems->push_back(where + "server " + ServerLabel(server, row) +
                          " left its master handler without instance functions");
      continue;
    }
    module->servers_.push_back(std::move(master));
  }
  if (module->servers_.empty()) {
    problems->push_back(where + "no \"MasterHandler\" server could be activated");
    return nullptr;  // the destructor shuts the module down and unloads it
  }
  return module;
}

// Shutdown has to run in the body, while library_ still exists; members are destroyed afterwards
// in reverse order, servers_ before library_.
PluginModule::~PluginModule() {
  if (descriptor_ != nullptr && descriptor_->shutdown != nullptr) {
    descriptor_->shutdown(serverData_);
  }
}

}  // namespace layout_host
