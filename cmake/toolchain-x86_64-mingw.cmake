# Cross toolchain for the host's 64-bit releases: x86-64 Windows, built with
# Debian's mingw-w64 compilers in their win32-threads variant, as for 32-bit
# (cmake/toolchain-i686-mingw.cmake says why: no thread runtime, nothing that
# Windows XP and Server 2003 lack, no compiler runtime DLL beside the plugin).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QV_MINGW_TRIPLE x86_64-w64-mingw32)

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
