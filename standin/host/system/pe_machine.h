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

}  // namespace layout_host

#endif
