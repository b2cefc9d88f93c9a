#include "standin/host/system/dynamic_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "platform/fsound.h"
#include "standin/host/system/file_type.h"
#include "standin/host/system/pe_imports.h"
#include "standin/host/system/pe_machine.h"

namespace layout_host {

#if defined(_WIN32)

namespace {

std::string ErrorText(DWORD code) {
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

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The releases of the sound library whose DLL of this bitness has every
// function QV_SndHub imports (the 64-bit DLL first came with 3.72).
#if defined(_WIN64)
constexpr const char* kSoundReleases = "3.72 to 3.75";
#else
constexpr const char* kSoundReleases = "3.70 to 3.75";
#endif

// Names that Windows maps to its own DLLs without any file of that name.
bool IsApiSet(const std::string& dll) {
  const std::string name = Lower(dll);
  return name.rfind("api-ms-", 0) == 0 || name.rfind("ext-ms-", 0) == 0;
}

// Where Windows finds `dll` for a module it loads: the file of a module
// loaded already, or the one the DLL search order finds (asked without
// running anything of it); "" when it finds none, `dll` when it finds one
// but not where.
std::string FindDll(const std::string& dll) {
  char path[MAX_PATH + 1] = {0};
  if (HMODULE loaded = GetModuleHandleA(dll.c_str())) {
    const DWORD n = GetModuleFileNameA(loaded, path, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::string(path, n) : dll;
  }
  HMODULE data = LoadLibraryExA(dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (data == nullptr) return "";
  FreeLibrary(data);
  const DWORD n = SearchPathA(nullptr, dll.c_str(), nullptr, MAX_PATH, path, nullptr);
  return n > 0 && n < MAX_PATH ? std::string(path, n) : dll;
}

// A DLL that keeps a module from loading, and the DLLs that lead to it.
struct DllFault {
  // The DLLs from the module down to the faulty one, each imported by the
  // one before it; empty when none is faulty.
  std::vector<std::string> chain;
  // Where Windows finds the last one, which is of the other bitness than
  // this program, of `machine`; "" when Windows cannot find it at all.
  std::string found;
  uint16_t machine = 0;
};

// The first DLL that the module at `path` needs, directly or through the
// DLLs it imports (`depth` levels below it), that Windows cannot find or
// finds of the other bitness; none when every one is there.
DllFault FindDllFault(const std::string& path, int depth, std::vector<std::string>* seen) {
  std::vector<PeImport> imports;
  std::string unreadable;
  if (!ReadPeImports(path, &imports, &unreadable)) return {};
  for (const PeImport& import : imports) {
    const std::string name = Lower(import.dll);
    if (IsApiSet(name) || std::find(seen->begin(), seen->end(), name) != seen->end()) continue;
    seen->push_back(name);
    const std::string found = FindDll(import.dll);
    if (found.empty()) return {{import.dll}, "", 0};
    if (found == import.dll) continue;  // found, but not where: nothing more to read
    uint16_t machine = 0;
    if (ReadPeMachine(found, &machine, &unreadable) && PeMachineBits(machine) != ProgramBits()) {
      return {{import.dll}, found, machine};
    }
    if (depth > 0) {
      DllFault below = FindDllFault(found, depth - 1, seen);
      if (!below.chain.empty()) {
        below.chain.insert(below.chain.begin(), import.dll);
        return below;
      }
    }
  }
  return {};
}

// A function that the module at `path` imports and its DLL lacks, as
// "FUNCTION from DLL"; "" when each is there.
std::string MissingFunction(const std::string& path, std::string* dll) {
  std::vector<PeImport> imports;
  std::string unreadable;
  if (!ReadPeImports(path, &imports, &unreadable)) return "";
  for (const PeImport& import : imports) {
    if (IsApiSet(import.dll)) continue;
    HMODULE module = GetModuleHandleA(import.dll.c_str());
    const bool ours = module == nullptr;
    // Mapped as an image, so that its exports can be looked up, but
    // without its start-up code or its own imports.
    if (ours) module = LoadLibraryExA(import.dll.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (module == nullptr) continue;
    std::string missing;
    for (const std::string& function : import.functions) {
      const bool byOrdinal = !function.empty() && function[0] == '#';
      const FARPROC address =
          byOrdinal ? GetProcAddress(module, MAKEINTRESOURCEA(std::stoi(function.substr(1))))
                    : GetProcAddress(module, function.c_str());
      if (address == nullptr) {
        missing = function;
        break;
      }
    }
    if (ours) FreeLibrary(module);
    if (!missing.empty()) {
      *dll = import.dll;
      return missing;
    }
  }
  return "";
}

// "it imports FUNCTION from DLL, which has no such function", for the first
// function that the module at `path` imports and its DLL lacks; "" when
// every one is there.
std::string WhyFunctionMissing(const std::string& path) {
  std::string dll;
  const std::string function = MissingFunction(path, &dll);
  if (function.empty()) return "";
  std::string why = "it imports " + function + " from " + dll + ", which has no such function";
  if (Lower(dll) == QV_FSOUND_DLL_NAME) {
    why += " (QV_SndHub needs " QV_FSOUND_DLL_NAME " of FMOD " + std::string(kSoundReleases) + ")";
  }
  return why;
}

// The file name of this program, "layout-host.exe" as built.
std::string ProgramName() {
  char program[MAX_PATH + 1] = {0};
  const DWORD n = GetModuleFileNameA(nullptr, program, MAX_PATH);
  const std::string path = n > 0 && n < MAX_PATH ? std::string(program, n) : "this program";
  return path.substr(path.find_last_of("\\/") + 1);
}

// What Windows' "module not found", "not a valid Win32 application" or
// "procedure not found" about the module at `path` means: that the module,
// or a DLL it imports, is of the other bitness than this program; which DLL
// it imports cannot be found; or which function a DLL lacks. "" when the
// host finds no such thing.
std::string WhyNotLoaded(const std::string& path, DWORD code) {
  if (code == ERROR_BAD_EXE_FORMAT || code == ERROR_MOD_NOT_FOUND) {
    const std::string program = ProgramName();
    uint16_t machine = 0;
    std::string unreadable;
    if (ReadPeMachine(path, &machine, &unreadable)) {
      const std::string file = path.substr(path.find_last_of("\\/") + 1);
      const std::string why = WrongBitnessText(file, machine, program, ProgramBits());
      if (!why.empty()) return why;
    }
    std::vector<std::string> seen;
    const DllFault fault = FindDllFault(path, 3, &seen);
    if (fault.chain.empty()) return "";
    if (!fault.found.empty()) {
      return WrongBitnessImportText(fault.chain, fault.found, fault.machine, program,
                                    ProgramBits());
    }
    std::string why = "it imports " + fault.chain.front();
    for (size_t i = 1; i < fault.chain.size(); ++i) why += ", which imports " + fault.chain[i];
    return why + ", which Windows cannot find: put " + fault.chain.back() + " beside " + program +
           " or in a folder on the PATH";
  }
  if (code == ERROR_PROC_NOT_FOUND) return WhyFunctionMissing(path);
  return "";
}

}  // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& path, std::string* error) {
  const std::string notRegular = NotARegularFile(path);
  if (!notRegular.empty()) {
    *error = notRegular;
    return nullptr;
  }
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    // Windows names neither the DLL it could not find nor the function it
    // missed, and its "module not found" reads as if the plugin's own file
    // were missing: the host looks for them in the module's import table.
    // Of a DLL of the other bitness it says only that it is no valid
    // application: the host reads the machine from the file's header.
    const DWORD code = GetLastError();
    const std::string why = WhyNotLoaded(path, code);
    *error = why.empty() ? ErrorText(code) : why;
    return nullptr;
  }
  // Windows refuses a module whose DLL lacks a function it imports; Wine
  // loads it with that function left to crash when called. Either way the
  // module cannot be used, and the host says why.
  const std::string missing = WhyFunctionMissing(path);
  if (!missing.empty()) {
    FreeLibrary(module);
    *error = missing;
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

namespace {
// The libraries that DynamicLibrary opened and has not closed yet, in the
// order they were opened.
std::vector<void*>& OpenHandles() {
  static std::vector<void*> handles;
  return handles;
}
}  // namespace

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
  OpenHandles().push_back(handle);
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

DynamicLibrary::~DynamicLibrary() {
  std::vector<void*>& open = OpenHandles();
  open.erase(std::find(open.begin(), open.end(), handle_));
  dlclose(handle_);
}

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
  // The plugin modules first, each with the libraries it brought in (the
  // sound library among them): where the walk below would find the symbol
  // in the common case, without a dlopen and dlclose of every library.
  for (void* handle : OpenHandles()) {
    if (void* symbol = dlsym(handle, name)) return symbol;
  }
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
