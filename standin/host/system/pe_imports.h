// The import table of a PE file (a Windows DLL or program), read from the
// file itself: the DLLs it names and the functions it asks of each. Windows
// says only "module not found" when a DLL that a plugin imports is missing,
// about the plugin's own file; with this table the host can name the DLL.
// Plain file reading, no Windows calls, so it is the same on every system.
#ifndef LAYOUT_HOST_PE_IMPORTS_H
#define LAYOUT_HOST_PE_IMPORTS_H

#include <string>
#include <vector>

namespace layout_host {

struct PeImport {
  std::string dll;                     // as the table names it, e.g. "fmod.dll"
  std::vector<std::string> functions;  // names; an import by ordinal is "#N"
};

// The imports of the PE file at `path`, in the table's order (PE32 and
// PE32+). False with *error when the file is no PE file or its table runs
// outside the file.
bool ReadPeImports(const std::string& path, std::vector<PeImport>* imports, std::string* error);
// The same for a PE file's bytes.
bool ParsePeImports(const std::string& bytes, std::vector<PeImport>* imports, std::string* error);

}  // namespace layout_host

#endif
