// The import table of a PE file (a Windows DLL or program), read from the
// file itself: the DLLs it names and the functions it asks of each. Windows
// says only "module not found" when a DLL that a plugin imports is missing,
// about the plugin's own file; with this table the host can name the DLL.
// Plain file reading, no Windows calls, so it is the same on every system.
//
// A table's lists may point into each other or at one name many times, so
// that a small file names millions of functions: what one file's table may
// take is bounded as a whole (PeImportFileBudget), and so is a walk down the
// DLLs a module imports (kPeImportWalkBudget).
#ifndef LAYOUT_HOST_PE_IMPORTS_H
#define LAYOUT_HOST_PE_IMPORTS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "standin/host/system/pe_machine.h"

namespace layout_host {

struct PeImport {
  std::string dll;                     // as the table names it, e.g. "fmod.dll"
  std::vector<std::string> functions;  // names; an import by ordinal is "#N"
};

// The work of reading import tables, done or allowed.
struct PeImportWork {
  uint64_t files = 0;      // files read
  uint64_t fileBytes = 0;  // bytes of those files
  uint64_t entries = 0;    // descriptors and list entries looked at
  uint64_t nameBytes = 0;  // bytes of names looked at, terminators included
  uint64_t names = 0;      // names made: DLLs', functions' and ordinals'
};

// What reading the import table of a file of `fileSize` bytes may take. In
// a file as linkers write it every descriptor, list entry and name has bytes
// of its own, so a list entry (4 bytes at least) a name and a byte of names
// a byte of file are enough; and no program imports more than a fraction of
// the fixed caps.
PeImportWork PeImportFileBudget(uint64_t fileSize);

// What a walk down the DLLs of one module may take, all files together:
// plenty for the system DLLs and the sound library that a plugin pulls in.
constexpr PeImportWork kPeImportWalkBudget = {128, uint64_t{256} << 20, uint64_t{1} << 20,
                                              uint64_t{32} << 20, uint64_t{1} << 20};

// The imports of the PE file at `path`, in the table's order (PE32 and
// PE32+). False with *error when the file is no PE file, its table runs
// outside the file, or it would take more than its budget. With `walk`, the
// file's work is added to it, and the file is not read when the walk has
// spent kPeImportWalkBudget.
bool ReadPeImports(const std::string& path, std::vector<PeImport>* imports, std::string* error,
                   PeImportWork* walk = nullptr);
// The same for a PE file's bytes; with `spent`, the work is added to it.
bool ParsePeImports(const std::string& bytes, std::vector<PeImport>* imports, std::string* error,
                    PeImportWork* spent = nullptr);

// A DLL that keeps a module from loading, and the DLLs that lead to it.
struct DllFault {
  // The DLLs from the module down to the faulty one, each imported by the
  // one before it; empty when none is faulty.
  std::vector<std::string> chain;
  // Where Windows finds the last one; "" when Windows cannot find it at all.
  std::string found;
  // What is wrong with the file found: no DLL at all, or, when `broken` is
  // kNone, of the other bitness than the program, of `machine`.
  PeFileFault broken = PeFileFault::kNone;
  uint16_t machine = 0;
};

// Where Windows finds a DLL by its name for a module it loads: a path, ""
// when it finds none, the name itself when it finds one but not where.
using DllFinder = std::function<std::string(const std::string& dll)>;

// Names that Windows maps to its own DLLs without any file of that name.
bool IsApiSet(const std::string& dll);

// The first DLL that the module at `path` needs, directly or through the
// DLLs it imports (`depth` levels below it), that `find` cannot find, or
// finds as a file that is no DLL or of the other bitness than a program of
// `programBits`; none when every one is there (or the walk has spent its
// budget). `seen` holds the DLLs looked at already, in lower case; the
// walk's work is added to *walk.
DllFault FindDllFault(const std::string& path, int depth, const DllFinder& find, int programBits,
                      std::vector<std::string>* seen, PeImportWork* walk);

}  // namespace layout_host

#endif
