/* A DLL for x86-64 with one function and nothing else (no C runtime, no
 * imports, no start-up code): a 32-bit program cannot load it, whatever
 * name it has, which is all the cases that use it need. */
__declspec(dllexport) int QvSixtyFourBitFunction(void) { return 64; }
