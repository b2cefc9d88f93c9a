/* A DLL that imports a function of qv-missing.dll, a DLL that exists
 * nowhere: Windows cannot load it, nor any module that imports it. */
__declspec(dllimport) int QvMissingFunction(void);

__declspec(dllexport) int QvCallsTheMissingFunction(void) { return QvMissingFunction(); }
