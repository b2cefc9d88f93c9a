# Cross toolchain for the product's real target: 32-bit Windows (i686),
# built with Debian's mingw-w64 compilers in their posix-threads variant.
#
# Everything the Windows build produces must run beside the host with no
# compiler runtime DLL of its own: libgcc, libstdc++ and winpthread are linked
# statically (see QV_WIN32_STATIC_RUNTIME_FLAGS in cmake/Win32.cmake).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QV_MINGW_TRIPLE i686-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${QV_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QV_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QV_MINGW_TRIPLE}-windres)
find_program(CMAKE_AR NAMES ${QV_MINGW_TRIPLE}-gcc-ar-posix ${QV_MINGW_TRIPLE}-ar)
find_program(CMAKE_RANLIB NAMES ${QV_MINGW_TRIPLE}-gcc-ranlib-posix ${QV_MINGW_TRIPLE}-ranlib)
find_program(QV_MINGW_DLLTOOL NAMES ${QV_MINGW_TRIPLE}-dlltool REQUIRED)
find_program(QV_MINGW_OBJDUMP NAMES ${QV_MINGW_TRIPLE}-objdump REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${QV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

