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

}  // namespace

bool ParsePeImports(const std::string& bytes, std::vector<PeImport>* imports, std::string* error) {
  imports->clear();
  const Reader file(bytes);
  auto fail = [error](const char* why) {
    *error = why;
    return false;
  };
  if (!file.Has(0, 64) || bytes.compare(0, 2, "MZ") != 0)
    return fail("is no PE file (no MZ header)");
  const uint64_t pe = file.Read(0x3C, 4);
  if (!file.Has(pe, 24) ||
      bytes.compare(static_cast<size_t>(pe), 4, std::string("PE\0\0", 4)) != 0) {
    return fail("is no PE file (no PE header)");
  }
  const uint64_t sectionCount = file.Read(pe + 6, 2);
  const uint64_t optionalSize = file.Read(pe + 20, 2);
  const uint64_t optional = pe + 24;
  if (!file.Has(optional, optionalSize) || optionalSize < 2)
    return fail("has a cut-short PE header");
  const uint64_t magic = file.Read(optional, 2);
  if (magic != 0x10B && magic != 0x20B) return fail("has a PE header of an unknown kind");
  const bool wide = magic == 0x20B;  // PE32+: 8-byte thunks
  const uint64_t countAt = optional + (wide ? 108 : 92);
  const uint64_t directories = optional + (wide ? 112 : 96);
  if (optionalSize < (wide ? 112 : 96) + 16 || file.Read(countAt, 4) < 2)
    return true;  // no imports
  const uint64_t importRva = file.Read(directories + 8, 4);
  if (importRva == 0) return true;

  std::vector<Section> sections;
  const uint64_t table = optional + optionalSize;
  if (!file.Has(table, sectionCount * 40)) return fail("has a section table outside the file");
  for (uint64_t i = 0; i < sectionCount; ++i) {
    const uint64_t row = table + 40 * i;
    const auto virtualSize = static_cast<uint32_t>(file.Read(row + 8, 4));
    const auto rawSize = static_cast<uint32_t>(file.Read(row + 16, 4));
    sections.push_back({static_cast<uint32_t>(file.Read(row + 12, 4)),
                        virtualSize > rawSize ? virtualSize : rawSize,
                        static_cast<uint32_t>(file.Read(row + 20, 4))});
  }
  // Where an address of the loaded image lies in the file, or ~0.
  auto offsetOf = [&sections](uint64_t rva) -> uint64_t {
    for (const Section& section : sections) {
      if (rva >= section.address && rva - section.address < section.span) {
        return section.fileOffset + (rva - section.address);
      }
    }
    return ~uint64_t{0};
  };

  const int thunkSize = wide ? 8 : 4;
  const uint64_t byOrdinal = uint64_t{1} << (wide ? 63 : 31);
  for (uint64_t descriptor = offsetOf(importRva);; descriptor += 20) {
    if (!file.Has(descriptor, 20)) return fail("has an import table outside the file");
    const uint64_t lookupRva = file.Read(descriptor, 4);
    const uint64_t nameRva = file.Read(descriptor + 12, 4);
    const uint64_t addressRva = file.Read(descriptor + 16, 4);
    if (nameRva == 0 && lookupRva == 0 && addressRva == 0) break;
    if (imports->size() == kMostDlls) return fail("has an import table without an end");
    PeImport import;
    if (!file.Name(offsetOf(nameRva), &import.dll)) return fail("names a DLL outside the file");
    uint64_t thunk = offsetOf(lookupRva != 0 ? lookupRva : addressRva);
    for (;; thunk += static_cast<uint64_t>(thunkSize)) {
      if (!file.Has(thunk, static_cast<uint64_t>(thunkSize))) {
        return fail("has an import list outside the file");
      }
      const uint64_t entry = file.Read(thunk, thunkSize);
      if (entry == 0) break;
      if (import.functions.size() == kMostFunctions)
        return fail("has an import list without an end");
      std::string function;
      if (entry & byOrdinal) {
        function = "#" + std::to_string(entry & 0xFFFF);
      } else {
        // A hint of two bytes, then the name.
        const uint64_t hint = offsetOf(entry & 0x7FFFFFFF);
        if (!file.Has(hint, 2) || !file.Name(hint + 2, &function)) {
          return fail("names a function outside the file");
        }
      }
      import.functions.push_back(function);
    }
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
