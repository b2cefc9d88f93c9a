// Opening a plugin file and finding its symbols, the same way on POSIX
// (dlopen with RTLD_NOW | RTLD_LOCAL, so an unresolved symbol fails at once
// and nothing leaks into the global namespace) and on Windows (LoadLibraryA).
#ifndef LAYOUT_HOST_DYNAMIC_LIBRARY_H
#define LAYOUT_HOST_DYNAMIC_LIBRARY_H

#include <memory>
#include <string>

namespace layout_host {

class DynamicLibrary {
 public:
  // The opened library, or null with the reason in *error: "there is no
  // such file" when nothing is at `path`; for a path that names a FIFO, a
  // device or a directory, which is never opened, what it is; else the
  // system's (on Windows, what the host finds in the files when it can). A
  // path without a folder names a file in the current folder.
  static std::unique_ptr<DynamicLibrary> Open(const std::string& path, std::string* error);
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Address of an exported symbol of this library or of the libraries it
  // depends on; null when there is none.
  void* Symbol(const char* name) const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// Address of `name` in a module that the process has already loaded under
// `moduleName` (Windows), or null. On POSIX always null: see ProcessSymbol.
void* LoadedModuleSymbol(const char* moduleName, const char* name);

// Address of `name` exported by any library the process has loaded so far,
// whoever loaded it and with whatever scope (a plugin's dependency opened
// with RTLD_LOCAL included); null when none exports it. On Windows the
// libraries searched are the ones named in `windowsModules`.
void* ProcessSymbol(const char* name, const char* const* windowsModules);

// The directory that holds the running program, without a trailing
// separator; "." when it cannot be found.
std::string ProgramDirectory(const char* argv0);

}  // namespace layout_host

#endif
