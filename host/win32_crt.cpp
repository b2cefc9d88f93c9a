// Part of the Windows DLL only, beside the C runtime's start-up code.
//
// mingw-w64's DLL start-up code calls _fpreset() whenever the host starts a
// thread after the plugin is loaded (DLL_THREAD_ATTACH), and its _fpreset
// re-initialises that thread's x87 unit (64-bit precision, every exception
// masked) behind the host's back. The plugin leaves the floating-point state
// of the host's threads as the host set it: this definition, found before
// the runtime library's, does nothing.
extern "C" void _fpreset(void) {}
