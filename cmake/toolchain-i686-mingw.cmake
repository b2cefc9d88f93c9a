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

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QV_MINGW_TRIPLE i686-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${QV_MINGW_TRIPLE}-gcc-win32 REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QV_MINGW_TRIPLE}-g++-win32 REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QV_MINGW_TRIPLE}-windres)
find_program(CMAKE_AR NAMES ${QV_MINGW_TRIPLE}-gcc-ar-win32 ${QV_MINGW_TRIPLE}-ar)
find_program(CMAKE_RANLIB NAMES ${QV_MINGW_TRIPLE}-gcc-ranlib-win32 ${QV_MINGW_TRIPLE}-ranlib)
find_program(QV_MINGW_DLLTOOL NAMES ${QV_MINGW_TRIPLE}-dlltool REQUIRED)
find_program(QV_MINGW_OBJDUMP NAMES ${QV_MINGW_TRIPLE}-objdump REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${QV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

