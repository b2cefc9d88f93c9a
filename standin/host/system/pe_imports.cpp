#include "standin/host/system/pe_imports.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "standin/host/system/file_type.h"

namespace layout_host {

namespace {

// Fixed caps of one file's table, whatever its size: far above what any
// program imports (some thousands of functions, tens of kilobytes of names).
constexpr uint64_t kMostEntries = uint64_t{1} << 18;
constexpr uint64_t kMostNameBytes = uint64_t{8} << 20;
constexpr size_t kLongestName = 4096;
constexpr uint64_t kLargestFile = uint64_t{1} << 30;

constexpr const char* kOverBudget = "has an import table too large to read";

// The work done on one file against what it may do.
class Meter {
 public:
  explicit Meter(const PeImportWork& budget) : budget_(budget) {}
  // Counts one more entry, or name made; false, counting nothing, when that
  // would be more than the budget.
  bool Entry() { return Count(&spent_.entries, budget_.entries); }
  bool Name() { return Count(&spent_.names, budget_.names); }
  // How many more bytes of names may be looked at.
  uint64_t NameRoom() const {
    return spent_.nameBytes < budget_.nameBytes ? budget_.nameBytes - spent_.nameBytes : 0;
  }
  void NameBytes(uint64_t count) { spent_.nameBytes += count; }
  const PeImportWork& spent() const { return spent_; }

 private:
  static bool Count(uint64_t* spent, uint64_t most) {
    if (*spent >= most) return false;
    ++*spent;
    return true;
  }

  PeImportWork budget_;
  PeImportWork spent_;
};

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
  // A zero-terminated name at `offset`, its bytes charged to *meter; null
  // when it is read, else why not.
  const char* Name(uint64_t offset, std::string* name, Meter* meter) const {
    name->clear();
    if (offset >= bytes_.size()) return "outside";
    const uint64_t room = meter->NameRoom();
    if (room == 0) return kOverBudget;
    // The terminator takes a byte of the room too.
    const size_t most = static_cast<size_t>(room - 1 < kLongestName ? room - 1 : kLongestName);
    size_t i = static_cast<size_t>(offset);
    for (; i < bytes_.size() && name->size() < most && bytes_[i] != '\0'; ++i) {
      name->push_back(bytes_[i]);
    }
    const bool ended = i < bytes_.size() && bytes_[i] == '\0';
    meter->NameBytes(name->size() + (ended ? 1 : 0));
    if (ended) return meter->Name() ? nullptr : kOverBudget;
    if (i == bytes_.size() || most == kLongestName) return "outside";
    return kOverBudget;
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

  // Where an address of the loaded image lies in the file, or ~0. The
  // sections are in the order of their addresses, so that a table of many
  // sections costs little for each of many entries.
  uint64_t OffsetOf(uint64_t rva) const {
    auto after = std::upper_bound(
        sections.begin(), sections.end(), rva,
        [](uint64_t address, const Section& section) { return address < section.address; });
    if (after == sections.begin()) return ~uint64_t{0};
    const Section& section = *(after - 1);
    if (rva - section.address < section.span) return section.fileOffset + (rva - section.address);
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
  std::stable_sort(layout->sections.begin(), layout->sections.end(),
                   [](const Section& a, const Section& b) { return a.address < b.address; });
  return true;
}

// The functions of one DLL's import list, which starts at file offset
// `thunk` and ends with a zero entry; false with *error when it runs out of
// the file or of *meter's budget.
bool ReadFunctions(const Reader& file, const ImportLayout& layout, uint64_t thunk,
                   std::vector<std::string>* functions, Meter* meter, std::string* error) {
  const int thunkSize = layout.wide ? 8 : 4;
  const uint64_t byOrdinal = uint64_t{1} << (layout.wide ? 63 : 31);
  for (;; thunk += static_cast<uint64_t>(thunkSize)) {
    if (!file.Has(thunk, static_cast<uint64_t>(thunkSize))) {
      return Fail(error, "has an import list outside the file");
    }
    if (!meter->Entry()) return Fail(error, kOverBudget);
    const uint64_t entry = file.Read(thunk, thunkSize);
    if (entry == 0) return true;
    std::string function;
    if (entry & byOrdinal) {
      if (!meter->Name()) return Fail(error, kOverBudget);
      function = "#" + std::to_string(entry & 0xFFFF);
    } else {
      // A hint of two bytes, then the name.
      const uint64_t hint = layout.OffsetOf(entry & 0x7FFFFFFF);
      if (!file.Has(hint, 2)) return Fail(error, "names a function outside the file");
      if (const char* why = file.Name(hint + 2, &function, meter)) {
        return Fail(error, why == kOverBudget ? why : "names a function outside the file");
      }
    }
    functions->push_back(function);
  }
}

// The imports of a PE file's bytes, read within `budget`; its work is added
// to *spent.
bool ParseWithin(const std::string& bytes, const PeImportWork& budget,
                 std::vector<PeImport>* imports, std::string* error, PeImportWork* spent) {
  imports->clear();
  const Reader file(bytes);
  ImportLayout layout;
  if (!ReadHeaders(bytes, file, &layout, error)) return false;
  if (layout.tableRva == 0) return true;
  Meter meter(budget);
  bool read = true;
  // One descriptor of 20 bytes a DLL, ended by one of zeros.
  for (uint64_t descriptor = layout.OffsetOf(layout.tableRva);; descriptor += 20) {
    if (!file.Has(descriptor, 20)) {
      read = Fail(error, "has an import table outside the file");
      break;
    }
    if (!meter.Entry()) {
      read = Fail(error, kOverBudget);
      break;
    }
    const uint64_t lookupRva = file.Read(descriptor, 4);
    const uint64_t nameRva = file.Read(descriptor + 12, 4);
    const uint64_t addressRva = file.Read(descriptor + 16, 4);
    if (nameRva == 0 && lookupRva == 0 && addressRva == 0) break;
    PeImport import;
    if (const char* why = file.Name(layout.OffsetOf(nameRva), &import.dll, &meter)) {
      read = Fail(error, why == kOverBudget ? why : "names a DLL outside the file");
      break;
    }
    const uint64_t thunk = layout.OffsetOf(lookupRva != 0 ? lookupRva : addressRva);
    if (!ReadFunctions(file, layout, thunk, &import.functions, &meter, error)) {
      read = false;
      break;
    }
    imports->push_back(std::move(import));
  }
  if (spent != nullptr) {
    spent->entries += meter.spent().entries;
    spent->nameBytes += meter.spent().nameBytes;
    spent->names += meter.spent().names;
  }
  if (!read) imports->clear();
  return read;
}

// What is left of `budget` once `spent` is taken from it.
uint64_t Left(uint64_t budget, uint64_t spent) { return spent < budget ? budget - spent : 0; }
uint64_t Least(uint64_t a, uint64_t b) { return a < b ? a : b; }

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

PeImportWork PeImportFileBudget(uint64_t fileSize) {
  PeImportWork budget;
  budget.files = 1;
  budget.fileBytes = fileSize;
  budget.entries = Least(fileSize / 4, kMostEntries);
  budget.nameBytes = Least(fileSize, kMostNameBytes);
  budget.names = budget.entries;
  return budget;
}

bool ParsePeImports(const std::string& bytes, std::vector<PeImport>* imports, std::string* error,
                    PeImportWork* spent) {
  if (spent != nullptr) {
    ++spent->files;
    spent->fileBytes += bytes.size();
  }
  return ParseWithin(bytes, PeImportFileBudget(bytes.size()), imports, error, spent);
}

bool ReadPeImports(const std::string& path, std::vector<PeImport>* imports, std::string* error,
                   PeImportWork* walk) {
  imports->clear();
  const PeImportWork& most = kPeImportWalkBudget;
  if (walk != nullptr && (walk->files >= most.files || walk->fileBytes >= most.fileBytes ||
                          walk->entries >= most.entries || walk->nameBytes >= most.nameBytes ||
                          walk->names >= most.names)) {
    *error = "is one file more than the host reads for one module";
    return false;
  }
  std::FILE* file = OpenRegularFileToRead(path, error);
  if (file == nullptr) return false;
  const uint64_t largest =
      walk == nullptr ? kLargestFile : Least(kLargestFile, Left(most.fileBytes, walk->fileBytes));
  std::string bytes;
  char block[1 << 16];
  for (size_t got;
       bytes.size() < largest &&
       (got = std::fread(block, 1, static_cast<size_t>(Least(sizeof block, largest - bytes.size())),
                         file)) > 0;) {
    bytes.append(block, got);
  }
  const bool whole = bytes.size() < largest || std::fgetc(file) == EOF;
  std::fclose(file);
  if (walk == nullptr) return ParsePeImports(bytes, imports, error);
  ++walk->files;
  walk->fileBytes += bytes.size();
  if (!whole) return Fail(error, "is larger than the host reads for one module");
  PeImportWork budget = PeImportFileBudget(bytes.size());
  budget.entries = Least(budget.entries, Left(most.entries, walk->entries));
  budget.nameBytes = Least(budget.nameBytes, Left(most.nameBytes, walk->nameBytes));
  budget.names = Least(budget.names, Left(most.names, walk->names));
  return ParseWithin(bytes, budget, imports, error, walk);
}

bool IsApiSet(const std::string& dll) {
  const std::string name = Lower(dll);
  return name.rfind("api-ms-", 0) == 0 || name.rfind("ext-ms-", 0) == 0;
}

DllFault FindDllFault(const std::string& path, int depth, const DllFinder& find, int programBits,
                      std::vector<std::string>* seen, PeImportWork* walk) {
  std::vector<PeImport> imports;
  std::string unreadable;
  if (!ReadPeImports(path, &imports, &unreadable, walk)) return {};
  for (const PeImport& import : imports) {
    const std::string name = Lower(import.dll);
    if (IsApiSet(name) || std::find(seen->begin(), seen->end(), name) != seen->end()) continue;
    seen->push_back(name);
    DllFault fault;
    fault.chain = {import.dll};
    fault.found = find(import.dll);
    if (fault.found.empty()) return fault;
    if (fault.found == import.dll) continue;  // found, but not where: nothing more to read
    fault.broken = ReadPeFileFault(fault.found);
    if (fault.broken != PeFileFault::kNone) return fault;
    if (ReadPeMachine(fault.found, &fault.machine, &unreadable) &&
        PeMachineBits(fault.machine) != programBits) {
      return fault;
    }
    if (depth > 0) {
      DllFault below = FindDllFault(fault.found, depth - 1, find, programBits, seen, walk);
      if (!below.chain.empty()) {
        below.chain.insert(below.chain.begin(), import.dll);
        return below;
      }
    }
  }
  return {};
}

}  // namespace layout_host
