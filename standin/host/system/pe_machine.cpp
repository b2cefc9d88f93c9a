#include "standin/host/system/pe_machine.h"

#include <cstdio>

#include "standin/host/system/file_type.h"

namespace layout_host {

namespace {

// The PE header of every linker's output lies within the first few hundred
// bytes; one this far in is taken to be no header.
constexpr size_t kHeaderBytes = 1 << 16;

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
  std::string bytes(kHeaderBytes, '\0');
  bytes.resize(std::fread(&bytes[0], 1, bytes.size(), file));
  std::fclose(file);
  return ParsePeMachine(bytes, machine, error);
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
  std::string text = "it imports " + chain.front();
  for (size_t i = 1; i < chain.size(); ++i) text += ", which imports " + chain[i];
  const std::string& dll = chain.back();
  return text + ", and the " + dll + " that Windows finds (" + found + ") is " + DllKind(machine) +
         "; " + ProgramKind(program, programBits) + ": put the " + std::to_string(programBits) +
         "-bit " + dll + " beside " + program + " instead";
}

}  // namespace layout_host
