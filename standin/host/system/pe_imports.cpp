#include "standin/host/system/pe_imports.h"

#include <cstdint>
#include <cstdio>

#include "standin/host/system/file_type.h"

namespace layout_host {

namespace {

// Tables longer than these are taken to be corrupt.
constexpr size_t kMostDlls = 4096;
constexpr size_t kMostFunctions = 65536;
constexpr size_t kLongestName = 4096;
constexpr long kLargestFile = 1L << 30;

class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool Has(uint64_t offset, uint64_t size) const {
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }
  uint64_t Read(uint64_t offset, int size) const {
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
      value = value << 8 | static_cast<unsigned char>(
                               bytes_[static_cast<size_t>(offset) + static_cast<size_t>(i)]);
    }
    return value;
  }
  // A zero-terminated name at `offset`; false when it runs out of the file.
  bool Name(uint64_t offset, std::string* name) const {
    name->clear();
    if (offset >= bytes_.size()) return false;
    for (size_t i = static_cast<size_t>(offset); i < bytes_.size() && name->size() < kLongestName;
         ++i) {
      if (bytes_[i] == '\0') return true;
      name->push_back(bytes_[i]);
    }
    return false;
  }

 private:
  const std::string& bytes_;
};

struct Section {
  uint32_t address;
  uint32_t span;
  uint32_t fileOffset;
};

// What the headers of a PE file say about its imports.
struct ImportLayout {
  bool wide = false;      // PE32+: 8-byte thunks
  uint64_t tableRva = 0;  // the import table's address; 0 when there is none
  std::vector<Section> sections;

  // Where an address of the loaded image lies in the file, or ~0.
  uint64_t OffsetOf(uint64_t rva) const {
    for (const Section& section : sections) {
      if (rva >= section.address && rva - section.address < section.span) {
        return section.fileOffset + (rva - section.address);
      }
    }
    return ~uint64_t{0};
  }
};

bool Fail(std::string* error, const char* why) {
  *error = why;
  return false;
}

// Reads the MZ and PE headers and, when the file has an import table, the
// section table, into *layout; false with *error when they are missing or
// run out of the file.
bool ReadHeaders(const std::string& bytes, const Reader& file, ImportLayout* layout,
                 std::string* error) {
  if (!file.Has(0, 64) || bytes.compare(0, 2, "MZ") != 0) {
    return Fail(error, "is no PE file (no MZ header)");
  }
  const uint64_t pe = file.Read(0x3C, 4);
  if (!file.Has(pe, 24) ||
      bytes.compare(static_cast<size_t>(pe), 4, std::string("PE\0\0", 4)) != 0) {
    return Fail(error, "is no PE file (no PE header)");
  }
  const uint64_t sectionCount = file.Read(pe + 6, 2);
  const uint64_t optionalSize = file.Read(pe + 20, 2);
  const uint64_t optional = pe + 24;
  if (!file.Has(optional, optionalSize) || optionalSize < 2) {
    return Fail(error, "has a cut-short PE header");
  }
  const uint64_t magic = file.Read(optional, 2);
  if (magic != 0x10B && magic != 0x20B) return Fail(error, "has a PE header of an unknown kind");
  layout->wide = magic == 0x20B;
  const uint64_t countAt = optional + (layout->wide ? 108 : 92);
  const uint64_t directories = optional + (layout->wide ? 112 : 96);
  if (optionalSize < (layout->wide ? 112 : 96) + 16 || file.Read(countAt, 4) < 2) {
    return true;  // no imports
  }
  layout->tableRva = file.Read(directories + 8, 4);
  if (layout->tableRva == 0) return true;

  const uint64_t table = optional + optionalSize;
  if (!file.Has(table, sectionCount * 40)) {
    return Fail(error, "has a section table outside the file");
  }
  for (uint64_t i = 0; i < sectionCount; ++i) {
    const uint64_t row = table + 40 * i;
    const auto virtualSize = static_cast<uint32_t>(file.Read(row + 8, 4));
    const auto rawSize = static_cast<uint32_t>(file.Read(row + 16, 4));
    layout->sections.push_back({static_cast<uint32_t>(file.Read(row + 12, 4)),
                                virtualSize > rawSize ? virtualSize : rawSize,
                                static_cast<uint32_t>(file.Read(row + 20, 4))});
  }
  return true;
}

// The functions of one DLL's import list, which starts at file offset
// `thunk` and ends with a zero entry; false with *error when it runs out of
// the file.
bool ReadFunctions(const Reader& file, const ImportLayout& layout, uint64_t thunk,
                   std::vector<std::string>* functions, std::string* error) {
  const int thunkSize = layout.wide ? 8 : 4;
  const uint64_t byOrdinal = uint64_t{1} << (layout.wide ? 63 : 31);
  for (;; thunk += static_cast<uint64_t>(thunkSize)) {
    if (!file.Has(thunk, static_cast<uint64_t>(thunkSize))) {
      return Fail(error, "has an import list outside the file");
    }
    const uint64_t entry = file.Read(thunk, thunkSize);
    if (entry == 0) return true;
    if (functions->size() == kMostFunctions) {
      return Fail(error, "has an import list without an end");
    }
    std::string function;
    if (entry & byOrdinal) {
      function = "#" + std::to_string(entry & 0xFFFF);
    } else {
      // A hint of two bytes, then the name.
      const uint64_t hint = layout.OffsetOf(entry & 0x7FFFFFFF);
      if (!file.Has(hint, 2) || !file.Name(hint + 2, &function)) {
        return Fail(error, "names a function outside the file");
      }
    }
    functions->push_back(function);
  }
}

}  // namespace

bool ParsePeImports(const std::string& bytes, std::vector<PeImport>* imports, std::string* error) {
  imports->clear();
  const Reader file(bytes);
  ImportLayout layout;
  if (!ReadHeaders(bytes, file, &layout, error)) return false;
  if (layout.tableRva == 0) return true;
  // One descriptor of 20 bytes a DLL, ended by one of zeros.
  for (uint64_t descriptor = layout.OffsetOf(layout.tableRva);; descriptor += 20) {
    if (!file.Has(descriptor, 20)) return Fail(error, "has an import table outside the file");
    const uint64_t lookupRva = file.Read(descriptor, 4);
    const uint64_t nameRva = file.Read(descriptor + 12, 4);
    const uint64_t addressRva = file.Read(descriptor + 16, 4);
    if (nameRva == 0 && lookupRva == 0 && addressRva == 0) break;
    if (imports->size() == kMostDlls) return Fail(error, "has an import table without an end");
    PeImport import;
    if (!file.Name(layout.OffsetOf(nameRva), &import.dll)) {
      return Fail(error, "names a DLL outside the file");
    }
    const uint64_t thunk = layout.OffsetOf(lookupRva != 0 ? lookupRva : addressRva);
    if (!ReadFunctions(file, layout, thunk, &import.functions, error)) return false;
    imports->push_back(import);
  }
  return true;
}

bool ReadPeImports(const std::string& path, std::vector<PeImport>* imports, std::string* error) {
  const std::string notRegular = NotARegularFile(path);
  if (!notRegular.empty()) {
    *error = notRegular;
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot be read";
    return false;
  }
  std::string bytes;
  char block[1 << 16];
  for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
    bytes.append(block, got);
    if (static_cast<long>(bytes.size()) > kLargestFile) break;
  }
  std::fclose(file);
  return ParsePeImports(bytes, imports, error);
}

}  // namespace layout_host
