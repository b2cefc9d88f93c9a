// The machine a PE file (a Windows DLL or program) is built for, read from
// its file header, and the lines that say a module cannot load because it
// is of the other bitness than the program. Windows refuses a 32-bit DLL in
// a 64-bit process and a 64-bit DLL in a 32-bit one with only "not a valid
// Win32 application", about the plugin's file; with the machine the host
// can say which file is of which bitness and what to use instead. Plain
// file reading, no Windows calls, so it is the same on every system.
#ifndef LAYOUT_HOST_PE_MACHINE_H
#define LAYOUT_HOST_PE_MACHINE_H

#include <cstdint>
#include <string>
#include <vector>

namespace layout_host {

// Machine values of the PE file header.
constexpr uint16_t kPeMachineI386 = 0x14C;
constexpr uint16_t kPeMachineX8664 = 0x8664;

// The machine field of a PE file's bytes (only the headers need be there).
// False with *error when they are no PE file or its header lies outside them.
bool ParsePeMachine(const std::string& bytes, uint16_t* machine, std::string* error);
// The same for the PE file at `path`, of which only the first kilobytes are
// read. A FIFO, a device or a folder is not opened.
bool ReadPeMachine(const std::string& path, uint16_t* machine, std::string* error);

// 32 for i386, 64 for x86-64, 0 for any other machine.
int PeMachineBits(uint16_t machine);

// The bitness of this program, 32 or 64.
constexpr int ProgramBits() { return sizeof(void*) == 8 ? 64 : 32; }

// The sound DLL that QV_SndHub of `programBits` imports, "fmod.dll" or
// "fmod64.dll", and the releases of the sound library whose DLL of that
// bitness has every function it imports (the 64-bit DLL first came with
// 3.72): "3.70 to 3.75" or "3.72 to 3.75".
constexpr const char* SoundDllName(int programBits) {
  return programBits == 64 ? "fmod64.dll" : "fmod.dll";
}
constexpr const char* SoundReleases(int programBits) {
  return programBits == 64 ? "3.72 to 3.75" : "3.70 to 3.75";
}

// What keeps a file from being a Windows DLL at all, whatever its machine.
enum class PeFileFault {
  kNone,
  kEmpty,       // no bytes at all
  kNoMzHeader,  // it starts with something else than "MZ"
  kNoPeHeader,  // its MZ header points to no PE signature
  kCutShort,    // its headers or sections run past its end
};

// The fault of a file of `fileSize` bytes whose first bytes are `head` (at
// least its headers, as ReadPeFileFault reads them).
PeFileFault ParsePeFileFault(const std::string& head, uint64_t fileSize);
// The same for the file at `path`; kNone when it is no regular file or
// cannot be read, which the caller says in its own words.
PeFileFault ReadPeFileFault(const std::string& path);

// Why the module `file` (its file name) cannot be loaded when it has
// `fault`: "qv_sndhub.p is not a Windows DLL (empty file)"; "" for kNone.
std::string NotADllText(const std::string& file, PeFileFault fault);

// Why a module of machine `machine` cannot be loaded into the program
// `program` (its file name) of `programBits`, named by its file name `file`:
//   "qv_sndhub.p is a 32-bit DLL; this layout-host.exe is 64-bit: use the
//    32-bit layout-host.exe (win32 folder)"
// "" when the module's bitness is the program's.
std::string WrongBitnessText(const std::string& file, uint16_t machine, const std::string& program,
                             int programBits);

// Why a module cannot be loaded when it imports `chain`'s first DLL, which
// imports the next, and so on, and the last of them that Windows finds, at
// `found`, is of machine `machine`:
//   "it imports fmod.dll, and the fmod.dll that Windows finds (C:\x\fmod.dll)
//    is a 64-bit DLL; this layout-host.exe is 32-bit: put the 32-bit
//    fmod.dll beside layout-host.exe instead"
// "" when the DLL's bitness is the program's, or `chain` is empty.
std::string WrongBitnessImportText(const std::vector<std::string>& chain, const std::string& found,
                                   uint16_t machine, const std::string& program, int programBits);

// Why a module cannot be loaded when it imports `chain`'s first DLL, which
// imports the next, and so on, and the last of them that Windows finds, at
// `found`, has `fault`:
//   "it imports fmod.dll, and the fmod.dll that Windows finds (C:\x\fmod.dll)
//    is not a DLL: it is empty: put a fmod.dll of FMOD 3.70 to 3.75 beside
//    layout-host.exe"
// (of another DLL than the sound DLL: "put a good copy of X beside ...").
// "" for kNone, or when `chain` is empty.
std::string BrokenImportText(const std::vector<std::string>& chain, const std::string& found,
                             PeFileFault fault, const std::string& program, int programBits);

}  // namespace layout_host

#endif
