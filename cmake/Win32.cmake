# The product for its real targets, one per tree: build/win32/qv_sndhub.p, a
# PE32 (i386) DLL for the host's 32-bit releases, and build/win64/qv_sndhub.p,
# a PE32+ (x86-64) DLL of the same sources for its 64-bit releases.
#
#   exports   _mod_descrip only (platform/exports/qv_sndhub.def)
#   imports   the FSOUND functions, through an import library that dlltool
#             makes here from platform/fsound_functions.h: from fmod.dll
#             under their stdcall names (_FSOUND_Init@12 ...) on 32-bit, from
#             fmod64.dll under their plain names (FSOUND_Init ...) on 64-bit;
#             otherwise only KERNEL32.dll and msvcrt.dll
#   runtime   libgcc and libstdc++ linked in statically, so no compiler
#             runtime DLL has to travel with the plugin; no thread runtime
#   header    OS and subsystem version 5.1 (Windows XP) on 32-bit, 5.2
#             (Windows XP x64 and Server 2003, the oldest 64-bit Windows) on
#             64-bit
#
# tests/windows checks all of this on the built files and runs them under Wine.

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QV_WINDOWS_BITS 64)
  set(QV_FMOD_DLL fmod64.dll)
  set(QV_DLLTOOL_MACHINE i386:x86-64)
  set(QV_WINDOWS_MINOR_VERSION 2)
else()
  set(QV_WINDOWS_BITS 32)
  set(QV_FMOD_DLL fmod.dll)
  set(QV_DLLTOOL_MACHINE i386)
  set(QV_WINDOWS_MINOR_VERSION 1)
endif()

set(QV_WIN32_DEF_DIR ${CMAKE_SOURCE_DIR}/platform/exports)

# Floating point in SSE2 registers, not in the x87 unit, for everything built
# in this tree (the plugin, its unit suite, the host). On x87 intermediate
# results keep a 64-bit mantissa (mingw's start-up code sets that precision,
# a host process may set another), so `time / length * 1000.0` is not the
# double-precision result the position report is defined by: -1 / 1000 *
# 1000 comes out as -0.99999999999999999997 and truncates to 0, not -1. SSE2
# rounds every step to double, exactly as on 64-bit Linux, whatever the host
# has set on the x87 unit. Every 32-bit Windows machine of this century has
# SSE2. Set here rather than in the toolchain's initial flags so that a tree
# configured earlier gets it too. On x86-64 SSE2 arithmetic is the default.
if(QV_WINDOWS_BITS EQUAL 32)
  add_compile_options(-msse2 -mfpmath=sse)
endif()

# Linked into every Windows program and DLL we build (the shipped flag set
# carries them), so that each one runs from a folder holding nothing but
# itself and the DLLs it is tested with. -static makes the linker take the
# static libgcc and libstdc++ archives; the system DLLs have import libraries
# only and stay dynamic.
set(QV_WIN32_STATIC_RUNTIME_FLAGS -static -static-libgcc -static-libstdc++)

# Every Windows program and DLL built here says in its PE header that it needs
# Windows XP (NT 5.1) or later, or on 64-bit Windows XP x64 (NT 5.2): the
# oldest Windows of its kind that has every function it imports
# (tools/expected_pe_tables*.txt list them with their releases). The
# linker's default, 4.0, would claim Windows NT 4.0 and 95.
add_link_options(
  LINKER:--major-os-version,5,--minor-os-version,${QV_WINDOWS_MINOR_VERSION}
  LINKER:--major-subsystem-version,5,--minor-subsystem-version,${QV_WINDOWS_MINOR_VERSION})

# Import library for the sound DLL, from the plugin's list of FSOUND
# functions. On 32-bit dlltool reads the plain stdcall names
# (FSOUND_Init@12), gives the import stubs the C symbols the compiler emits
# for __stdcall functions (_FSOUND_Init@12) and records the name after == as
# the one to ask fmod.dll for; on 64-bit the names are plain throughout.
set(QV_FMOD_DEF ${CMAKE_BINARY_DIR}/fmod.def)
qv_write_fmod_def(${QV_FMOD_DEF})
set(QV_FMOD_IMPORT_LIB ${CMAKE_BINARY_DIR}/lib/lib${QV_FMOD_DLL}.a)
add_custom_command(
  OUTPUT ${QV_FMOD_IMPORT_LIB}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
  COMMAND ${QV_MINGW_DLLTOOL} --machine ${QV_DLLTOOL_MACHINE} --dllname ${QV_FMOD_DLL}
          --input-def ${QV_FMOD_DEF} --output-lib ${QV_FMOD_IMPORT_LIB}
  DEPENDS ${QV_FMOD_DEF}
  COMMENT "Import library for ${QV_FMOD_DLL}"
  VERBATIM)
add_custom_target(qv_fmod_import_lib DEPENDS ${QV_FMOD_IMPORT_LIB})

add_library(qv_fmod SHARED IMPORTED GLOBAL)
set_target_properties(qv_fmod PROPERTIES IMPORTED_IMPLIB ${QV_FMOD_IMPORT_LIB})
add_dependencies(qv_fmod qv_fmod_import_lib)

# The DLL, made of the shipped plugin objects (cmake/Variants.cmake). The
# target is called qv_sndhub in this tree too, so that programs built for
# both systems (the stand-in host) can depend on it by one name.
# host/win32_crt.cpp belongs to the DLL alone (see there).
add_library(qv_sndhub SHARED ${CMAKE_SOURCE_DIR}/host/win32_crt.cpp ${QV_WIN32_DEF_DIR}/qv_sndhub.def)
target_link_libraries(qv_sndhub PRIVATE qv_plugin_shipped qv_fmod)
target_compile_options(qv_sndhub PRIVATE ${QV_PLUGIN_COMPILE_OPTIONS})
target_link_options(qv_sndhub PRIVATE
                    # No automatic export of every global symbol: the .def
                    # file names what leaves the DLL (the table check in
                    # tools/ refuses anything more).
                    -Wl,--exclude-all-symbols
                    # A misspelt stdcall import must fail the link, not be
                    # bound silently to an undecorated look-alike.
                    $<$<EQUAL:${QV_WINDOWS_BITS},32>:-Wl,--disable-stdcall-fixup>
                    # The shipped file carries no debugging information.
                    $<$<CONFIG:Release>:-s>)
set_target_properties(qv_sndhub PROPERTIES
  OUTPUT_NAME qv_sndhub
  PREFIX ""
  SUFFIX ".p"
  # The linker's import library for the plugin (in lib/; no one links to it).
  IMPORT_PREFIX "lib"
  IMPORT_SUFFIX ".p.a")
