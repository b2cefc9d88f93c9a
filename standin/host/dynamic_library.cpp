#include "dynamic_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <unistd.h>
#endif

#include <cstring>
#include <vector>

#include "file_type.h"

namespace layout_host {

#if defined(_WIN32)

static std::string LastErrorText() {
  DWORD code = GetLastError();
  char buffer[512] = {0};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, n);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "system error " + std::to_string(code);
  return text;
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& path, std::string* error) {
  const std::string notRegular = NotARegularFile(path);
  if (!notRegular.empty()) {
    *error = notRegular;
    return nullptr;
  }
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    *error = LastErrorText();
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(reinterpret_cast<void*>(module)));
}

DynamicLibrary::~DynamicLibrary() { FreeLibrary(reinterpret_cast<HMODULE>(handle_)); }

void* DynamicLibrary::Symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

void* LoadedModuleSymbol(const char* moduleName, const char* name) {
  HMODULE module = GetModuleHandleA(moduleName);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}

void* ProcessSymbol(const char* name, const char* const* windowsModules) {
  for (; windowsModules != nullptr && *windowsModules != nullptr; ++windowsModules) {
    if (void* symbol = LoadedModuleSymbol(*windowsModules, name)) return symbol;
  }
  return nullptr;
}

std::string ProgramDirectory(const char* argv0) {
  char buffer[MAX_PATH + 1] = {0};
  DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  std::string path =
      (n > 0 && n < MAX_PATH) ? std::string(buffer, n) : std::string(argv0 ? argv0 : "");
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

#else

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& path, std::string* error) {
  // A bare file name would make dlopen search the library path; the user
  // means the file in the current directory.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // dlopen opens whatever it is given, and the open of a FIFO waits for a
  // writer: the type is looked at first, without opening anything.
  const std::string notRegular = NotARegularFile(file);
  if (!notRegular.empty()) {
    *error = notRegular;
    return nullptr;
  }
  dlerror();
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    *error = reason ? reason : "cannot be loaded";
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

DynamicLibrary::~DynamicLibrary() { dlclose(handle_); }

void* DynamicLibrary::Symbol(const char* name) const {
  dlerror();
  return dlsym(handle_, name);
}

void* LoadedModuleSymbol(const char*, const char*) { return nullptr; }

void* ProcessSymbol(const char* name, const char* const* /*windowsModules*/) {
  // The global scope first (the program and what it was linked with), then
  // every loaded library by itself: a library opened with RTLD_LOCAL is
  // found only through a handle of its own, which RTLD_NOLOAD hands out
  // without loading anything.
  dlerror();
  if (void* symbol = dlsym(RTLD_DEFAULT, name)) return symbol;
  std::vector<std::string> paths;
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
          static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
        }
        return 0;
      },
      &paths);
  for (const std::string& path : paths) {
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) continue;
    void* symbol = dlsym(handle, name);
    dlclose(handle);  // the library stays loaded: its loader still holds it
    if (symbol != nullptr) return symbol;
  }
  return nullptr;
}

std::string ProgramDirectory(const char* argv0) {
  char buffer[PATH_MAX + 1] = {0};
  ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  std::string path =
      n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string(argv0 ? argv0 : "");
  size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

#endif

}  // namespace layout_host
