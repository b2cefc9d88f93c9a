# Cross toolchain for the product's real target: 32-bit Windows (i686),
# built with Debian's mingw-w64 compilers in their win32-threads variant.
#
# The plugin starts no thread, so it carries no thread runtime: the posix
# variant would link winpthread in, and with it imports that Windows XP lacks
# (GetTickCount64) and thread calls the plugin never makes. The win32 variant
# has no std::thread or std::mutex (GCC 12); nothing built here uses them.
#
# Everything the Windows build produces must run beside the host with no
# compiler runtime DLL of its own: libgcc and libstdc++ are linked statically
# (see QV_WIN32_STATIC_RUNTIME_FLAGS in cmake/Win32.cmake).

set(CMAKE_SYSTEM_PROCESSOR i686)
set(QV_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain-common.cmake)
