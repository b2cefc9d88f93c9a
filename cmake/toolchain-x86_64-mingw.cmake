# Cross toolchain for the host's 64-bit releases: x86-64 Windows, built with
# Debian's mingw-w64 compilers in their win32-threads variant, as for 32-bit
# (cmake/toolchain-i686-mingw.cmake says why: no thread runtime, nothing that
# Windows XP and Server 2003 lack, no compiler runtime DLL beside the plugin).

set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QV_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain-common.cmake)
