# The tools and libraries the build needs, found once for the whole tree. A
# missing one stops the configure step with the Debian package that provides
# it; scripts/install-deps.sh installs them all.

# Imported targets found here are seen by every folder of the tree.
set(CMAKE_FIND_PACKAGE_TARGETS_GLOBAL ON)

function(qv_missing what package)
  message(FATAL_ERROR "${what} is missing: install the Debian package ${package} "
                      "(scripts/install-deps.sh does)")
endfunction()

# The pkg-config module MODULE as the imported target PkgConfig::PREFIX.
function(qv_require_pkg_config prefix module package)
  find_package(PkgConfig QUIET)
  if(NOT PkgConfig_FOUND)
    qv_missing(pkg-config pkg-config)
  endif()
  pkg_check_modules(${prefix} QUIET IMPORTED_TARGET GLOBAL ${module})
  if(NOT ${prefix}_FOUND)
    qv_missing("${module} (pkg-config)" ${package})
  endif()
endfunction()

# find_package(NAME ARGS...) that must succeed. A macro, so that the
# package's variables reach the caller.
macro(qv_require_package name package)
  find_package(${name} QUIET ${ARGN})
  if(NOT ${name}_FOUND)
    qv_missing("CMake package ${name}" ${package})
  endif()
endmacro()

# The program NAME, its path in the cache variable VAR.
function(qv_require_program var name package)
  find_program(${var} NAMES ${name})
  if(NOT ${var})
    qv_missing("${name}" ${package})
  endif()
endfunction()

if(WIN32)
  # GoogleTest built by the cross toolchain from Debian's sources; its own
  # build names the targets as the Linux tree's imported ones (GTest::gtest).
  set(QV_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
  if(NOT EXISTS ${QV_GTEST_SOURCE_DIR}/CMakeLists.txt)
    qv_missing("GoogleTest sources (${QV_GTEST_SOURCE_DIR})" googletest)
  endif()
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QV_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main gmock gmock_main)
    # The toolchain's win32 thread model has no std::mutex, on which
    # GoogleTest builds its Notification: our own stands in for it.
    target_compile_options(${lib} PUBLIC
      "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${PROJECT_SOURCE_DIR}/tests/windows/gtest_notification.h>")
  endforeach()
else()
  qv_require_pkg_config(SNDFILE sndfile libsndfile1-dev)
  qv_require_pkg_config(SOXR soxr libsoxr-dev)
  # The benchmark sets the converter before libsoxr beside it.
  qv_require_pkg_config(SAMPLERATE samplerate libsamplerate0-dev)
  qv_require_pkg_config(VORBISFILE vorbisfile libvorbis-dev)
  qv_require_pkg_config(OPUSFILE opusfile libopusfile-dev)
  qv_require_pkg_config(MPG123 libmpg123 libmpg123-dev)
  qv_require_pkg_config(READLINE readline libreadline-dev)
  qv_require_package(SDL2 libsdl2-dev)
  qv_require_package(Threads libc6-dev)
  qv_require_package(GTest "libgtest-dev libgmock-dev")
  qv_require_package(benchmark libbenchmark-dev)
  qv_require_package(Python3 python3 COMPONENTS Interpreter)
  # The console's terminal cases run layout-host in a tmux pane.
  qv_require_program(QV_TMUX tmux tmux)
  qv_require_program(QV_NM nm binutils)
  # The format and lint tests take Debian 12's clang-format and clang-tidy by
  # their versioned names: another version formats and warns otherwise.
  qv_require_program(QV_CLANG_FORMAT clang-format-14 clang-format)
  qv_require_program(QV_CLANG_TIDY clang-tidy-14 clang-tidy)
  # The Windows tests are registered in this tree and read the Windows
  # trees' tables with the cross objdumps.
  qv_require_program(QV_WIN32_OBJDUMP i686-w64-mingw32-objdump binutils-mingw-w64-i686)
  qv_require_program(QV_WIN64_OBJDUMP x86_64-w64-mingw32-objdump binutils-mingw-w64-x86-64)
endif()
