#include "standin/host/system/pe_machine.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cctype>
#include <cstdio>

#include "standin/host/system/file_type.h"

namespace layout_host {

namespace {

// The PE header of every linker's output lies within the first few hundred
// bytes; one this far in is taken to be no header.
constexpr size_t kHeaderBytes = 1 << 16;

// The size of the regular file at `path`, 0 when it cannot be looked at.
uint64_t FileSize(const std::string& path) {
#if defined(_WIN32)
  struct _stat64 info;
  return _stat64(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
#else
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
#endif
}

uint32_t Little(const std::string& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  }
  return value;
}

// "a 32-bit DLL", "a 64-bit DLL", or, for another machine, "a DLL for
// machine 0xAA64".
std::string DllKind(uint16_t machine) {
  const int bits = PeMachineBits(machine);
  if (bits != 0) return "a " + std::to_string(bits) + "-bit DLL";
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(machine));
  return std::string("a DLL for machine ") + hex;
}

// "this layout-host.exe is 64-bit".
std::string ProgramKind(const std::string& program, int programBits) {
  return "this " + program + " is " + std::to_string(programBits) + "-bit";
}

// "it imports fmod64.dll, which imports helper.dll".
std::string ImportChain(const std::vector<std::string>& chain) {
  std::string text = "it imports " + chain.front();
  for (size_t i = 1; i < chain.size(); ++i) text += ", which imports " + chain[i];
  return text;
}

// Each fault, as the module's own line and as a DLL's that it imports.
struct PeFileFaultWords {
  PeFileFault fault;
  const char* ofModule;  // "qv_sndhub.p is not a Windows DLL (empty file)"
  const char* ofDll;     // "... is not a DLL: it is empty"
};
constexpr PeFileFaultWords kPeFileFaultWords[] = {
    {PeFileFault::kEmpty, "empty file", "it is empty"},
    {PeFileFault::kNoMzHeader, "no MZ header", "it has no MZ header"},
    {PeFileFault::kNoPeHeader, "no PE header", "it has no PE header"},
    {PeFileFault::kCutShort, "cut short", "it is cut short"},
};

const PeFileFaultWords* WordsOf(PeFileFault fault) {
  for (const PeFileFaultWords& words : kPeFileFaultWords) {
    if (words.fault == fault) return &words;
  }
  return nullptr;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool ParsePeMachine(const std::string& bytes, uint16_t* machine, std::string* error) {
  if (bytes.size() < 64 || bytes.compare(0, 2, "MZ") != 0) {
    *error = "is no PE file (no MZ header)";
    return false;
  }
  const uint32_t pe = Little(bytes, 0x3C, 4);
  // The signature (4 bytes), then the machine (2).
  if (pe > bytes.size() || bytes.size() - pe < 6 ||
      bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
    *error = "is no PE file (no PE header)";
    return false;
  }
  *machine = static_cast<uint16_t>(Little(bytes, pe + 4, 2));
  return true;
}

bool ReadPeMachine(const std::string& path, uint16_t* machine, std::string* error) {
  std::FILE* file = OpenRegularFileToRead(path, error);
  if (file == nullptr) return false;
  std::string bytes(kHeaderBytes, '\0');
  bytes.resize(std::fread(&bytes[0], 1, bytes.size(), file));
  std::fclose(file);
  return ParsePeMachine(bytes, machine, error);
}

PeFileFault ParsePeFileFault(const std::string& head, uint64_t fileSize) {
  if (fileSize == 0) return PeFileFault::kEmpty;
  if (head.compare(0, 2, "MZ") != 0) return PeFileFault::kNoMzHeader;
  if (head.size() < 64 || fileSize < 64) return PeFileFault::kCutShort;
  // Every offset below is checked to lie within `head` before it is read.
  auto at = [&head](uint64_t offset, int size) {
    return uint64_t{Little(head, static_cast<size_t>(offset), size)};
  };
  const uint64_t pe = at(0x3C, 4);
  // The signature (4 bytes) and the file header (20).
  if (pe + 24 > fileSize) return PeFileFault::kCutShort;
  if (pe + 24 > head.size() ||
      head.compare(static_cast<size_t>(pe), 4, std::string("PE\0\0", 4)) != 0) {
    return PeFileFault::kNoPeHeader;
  }
  const uint64_t sectionCount = at(pe + 6, 2);
  const uint64_t optional = pe + 24;
  const uint64_t sections = optional + at(pe + 20, 2);
  const uint64_t sectionsEnd = sections + 40 * sectionCount;
  if (sectionsEnd > fileSize) return PeFileFault::kCutShort;
  if (sectionsEnd > head.size()) return PeFileFault::kNone;  // headers this large: not judged
  // The headers' size (at the same place in PE32 and PE32+), then each
  // section's bytes in the file.
  if (sections >= optional + 64 && at(optional + 60, 4) > fileSize) return PeFileFault::kCutShort;
  for (uint64_t row = sections; row < sectionsEnd; row += 40) {
    const uint64_t rawSize = at(row + 16, 4);
    if (rawSize != 0 && at(row + 20, 4) + rawSize > fileSize) return PeFileFault::kCutShort;
  }
  return PeFileFault::kNone;
}

PeFileFault ReadPeFileFault(const std::string& path) {
  if (!NotARegularFile(path).empty()) return PeFileFault::kNone;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return PeFileFault::kNone;
  std::string head(kHeaderBytes, '\0');
  head.resize(std::fread(&head[0], 1, head.size(), file));
  std::fclose(file);
  const uint64_t size = FileSize(path);
  return ParsePeFileFault(head,
                          head.size() < kHeaderBytes || size < head.size() ? head.size() : size);
}

std::string NotADllText(const std::string& file, PeFileFault fault) {
  const PeFileFaultWords* words = WordsOf(fault);
  if (words == nullptr) return "";
  return file + " is not a Windows DLL (" + words->ofModule + ")";
}

int PeMachineBits(uint16_t machine) {
  if (machine == kPeMachineI386) return 32;
  if (machine == kPeMachineX8664) return 64;
  return 0;
}

std::string WrongBitnessText(const std::string& file, uint16_t machine, const std::string& program,
                             int programBits) {
  const int bits = PeMachineBits(machine);
  if (bits == programBits) return "";
  std::string text = file + " is " + DllKind(machine) + "; " + ProgramKind(program, programBits);
  // The build and the peer kit alike keep each bitness's program in a
  // folder named after it; where this copy was put says nothing about
  // where the other one is.
  if (bits != 0) {
    text += ": use the " + std::to_string(bits) + "-bit " + program + " (win" +
            std::to_string(bits) + " folder)";
  }
  return text;
}

std::string WrongBitnessImportText(const std::vector<std::string>& chain, const std::string& found,
                                   uint16_t machine, const std::string& program, int programBits) {
  if (chain.empty() || PeMachineBits(machine) == programBits) return "";
  const std::string& dll = chain.back();
  return ImportChain(chain) + ", and the " + dll + " that Windows finds (" + found + ") is " +
         DllKind(machine) + "; " + ProgramKind(program, programBits) + ": put the " +
         std::to_string(programBits) + "-bit " + dll + " beside " + program + " instead";
}

std::string BrokenImportText(const std::vector<std::string>& chain, const std::string& found,
                             PeFileFault fault, const std::string& program, int programBits) {
  const PeFileFaultWords* words = WordsOf(fault);
  if (chain.empty() || words == nullptr) return "";
  const std::string& dll = chain.back();
  const std::string wanted = Lower(dll) == SoundDllName(programBits)
                                 ? "a " + dll + " of FMOD " + SoundReleases(programBits)
                                 : "a good copy of " + dll;
  return ImportChain(chain) + ", and the " + dll + " that Windows finds (" + found +
         ") is not a DLL: " + words->ofDll + ": put " + wanted + " beside " + program;
}

}  // namespace layout_host
