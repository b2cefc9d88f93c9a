#include "standin/host/system/dynamic_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/fsound.h"
#include "standin/host/system/file_type.h"
#include "standin/host/system/pe_imports.h"
#include "standin/host/system/pe_machine.h"

namespace layout_host {

namespace {

// Why a module path where nothing is cannot be loaded. It is said before
// the loader is asked, whose own words on Windows ("module not found") read
// the same as those about a DLL that the module imports.
constexpr const char* kNoSuchFile = "there is no such file";

// Whether nothing is at `path` at all, as against something that cannot be
// looked at or opened.
bool NothingAt(const std::string& path) {
#if defined(_WIN32)
  if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
#else
  struct stat info;
  return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
#endif
}

}  // namespace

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
// function QV_SndHub imports.
constexpr const char* kSoundReleases = SoundReleases(ProgramBits());

// Where Windows finds `dll` for a module it loads: the file of a module
// loaded already, or the one the DLL search order finds (asked without
// running anything of it), or, when Windows will not map that, the file of
// that name the search order comes to first; "" when there is none, `dll`
// when there is one but not where.
std::string FindDll(const std::string& dll) {
  char path[MAX_PATH + 1] = {0};
  if (HMODULE loaded = GetModuleHandleA(dll.c_str())) {
    const DWORD n = GetModuleFileNameA(loaded, path, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::string(path, n) : dll;
  }
  HMODULE data = LoadLibraryExA(dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (data != nullptr) FreeLibrary(data);
  const DWORD n = SearchPathA(nullptr, dll.c_str(), nullptr, MAX_PATH, path, nullptr);
  if (n > 0 && n < MAX_PATH) return std::string(path, n);
  return data == nullptr ? "" : dll;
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
// "procedure not found" about the module at `path` means: that the module
// is no DLL at all; that it, or a DLL it imports, is of the other bitness
// than this program; which DLL it imports cannot be found or is no DLL; or
// which function a DLL lacks. "" when the host finds no such thing.
std::string WhyNotLoaded(const std::string& path, DWORD code) {
  const std::string file = path.substr(path.find_last_of("\\/") + 1);
  const PeFileFault notADll = ReadPeFileFault(path);
  if (notADll != PeFileFault::kNone) return NotADllText(file, notADll);
  if (code == ERROR_BAD_EXE_FORMAT || code == ERROR_MOD_NOT_FOUND) {
    const std::string program = ProgramName();
    uint16_t machine = 0;
    std::string unreadable;
    if (ReadPeMachine(path, &machine, &unreadable)) {
      const std::string why = WrongBitnessText(file, machine, program, ProgramBits());
      if (!why.empty()) return why;
    }
    std::vector<std::string> seen;
    PeImportWork walk;
    const DllFault fault = FindDllFault(path, 3, FindDll, ProgramBits(), &seen, &walk);
    if (fault.chain.empty()) return "";
    if (fault.broken != PeFileFault::kNone) {
      return BrokenImportText(fault.chain, fault.found, fault.broken, program, ProgramBits());
    }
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
  // A bare file name would make Windows search its folders of DLLs; the
  // user means the file in the current folder, as on POSIX.
  const std::string file = path.find_first_of("\\/:") == std::string::npos ? ".\\" + path : path;
  if (NothingAt(file)) {
    *error = kNoSuchFile;
    return nullptr;
  }
  const std::string notRegular = NotARegularFile(file);
  if (!notRegular.empty()) {
    *error = notRegular;
    return nullptr;
  }
  HMODULE module = LoadLibraryA(file.c_str());
  if (module == nullptr) {
    // Windows names neither the DLL it could not find nor the function it
    // missed, and its "module not found" reads as if the plugin's own file
    // were missing: the host looks for them in the module's import table.
    // Of a DLL of the other bitness it says only that it is no valid
    // application: the host reads the machine from the file's header.
    const DWORD code = GetLastError();
    const std::string why = WhyNotLoaded(file, code);
    *error = why.empty() ? ErrorText(code) : why;
    return nullptr;
  }
  // Windows refuses a module whose DLL lacks a function it imports; Wine
  // loads it with that function left to crash when called. Either way the
  // module cannot be used, and the host says why.
  const std::string missing = WhyFunctionMissing(file);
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
  if (NothingAt(file)) {
    *error = kNoSuchFile;
    return nullptr;
  }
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
