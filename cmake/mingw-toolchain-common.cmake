# What both mingw-w64 cross toolchains share; the toolchain file that
# includes this sets CMAKE_SYSTEM_PROCESSOR and QV_MINGW_TRIPLE first.
# Debian's compilers in their win32-threads variant (see
# cmake/toolchain-i686-mingw.cmake for why).

set(CMAKE_SYSTEM_NAME Windows)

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
