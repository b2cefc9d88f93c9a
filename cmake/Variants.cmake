# Every build variant of the components, made by one function each: the
# plugin's objects, the stand-in sound library's objects, the host's
# communication ring and the stand-in host's objects (all but main.cpp), for
# one set of flags. The source lists come only from the source-list files.
#
# A set of flags is an INTERFACE target qv_flags_SET (compile and link
# options, the warning flags among them, and the one include root) that the
# variant passes on to whatever links it, so that a test program built on a
# variant gets the same instrumentation and warnings. Everything in the tree
# links one set. The sets of a tree
# are in QV_FLAG_SETS:
#   shipped  as the product is built (on Windows: SSE2 arithmetic and the
#            static runtime, see cmake/Win32.cmake)
#   asan     AddressSanitizer and UndefinedBehaviorSanitizer (unit, sound,
#            fault and host tests)
#   leak     LeakSanitizer alone (the long runs of the fault tests)
#   tsan     ThreadSanitizer (the real-time sound tests)
#   fuzz     libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer
#            (the QV_FUZZ tree only)
# Variants are left out of `all`: each is built only when a program needs it.

get_filename_component(QV_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

include(${QV_SOURCE_ROOT}/cmake/plugin_sources.cmake)
list(TRANSFORM QV_PLUGIN_SOURCE_FILES PREPEND ${QV_SOURCE_ROOT}/ OUTPUT_VARIABLE QV_PLUGIN_SOURCES)
# The plugin is built as the host needs it: no exceptions, no RTTI.
set(QV_PLUGIN_COMPILE_OPTIONS -fno-exceptions -fno-rtti)

set(QV_FSOUND_DIR ${QV_SOURCE_ROOT}/standin/sound)
include(${QV_FSOUND_DIR}/sources.cmake)
list(TRANSFORM QV_FSOUND_SOURCE_FILES PREPEND ${QV_FSOUND_DIR}/ OUTPUT_VARIABLE QV_FSOUND_SOURCES)

set(QV_LAYOUT_HOST_DIR ${QV_SOURCE_ROOT}/standin/host)
include(${QV_LAYOUT_HOST_DIR}/sources.cmake)
list(TRANSFORM QV_LAYOUT_HOST_SOURCE_FILES PREPEND ${QV_LAYOUT_HOST_DIR}/
     OUTPUT_VARIABLE QV_LAYOUT_HOST_SOURCES)

# qv_add_flag_set(SET [COMPILE options...] [LINK options...])
function(qv_add_flag_set set)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "COMPILE;LINK")
  add_library(qv_flags_${set} INTERFACE)
  target_compile_options(qv_flags_${set} INTERFACE ${QV_WARNING_FLAGS} ${ARG_COMPILE})
  target_link_libraries(qv_flags_${set} INTERFACE qv_platform)
  target_link_options(qv_flags_${set} INTERFACE ${ARG_LINK})
  set_property(GLOBAL APPEND PROPERTY QV_FLAG_SETS ${set})
endfunction()

# qv_plugin_SET: the plugin's objects.
function(qv_add_plugin_objects set)
  set(target qv_plugin_${set})
  add_library(${target} OBJECT EXCLUDE_FROM_ALL ${QV_PLUGIN_SOURCES})
  target_link_libraries(${target} PUBLIC qv_flags_${set})
  target_compile_options(${target} PRIVATE ${QV_PLUGIN_COMPILE_OPTIONS})
  if(NOT WIN32)
    # Only what the module marks for export leaves it (the DLL has its .def).
    set_target_properties(${target} PROPERTIES
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
  endif()
endfunction()

# fsound_SET: the stand-in sound library's objects, with its libraries.
# OPTIONS are further compile options of this variant.
function(qv_add_fsound_objects set)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "OPTIONS")
  set(target fsound_${set})
  add_library(${target} OBJECT EXCLUDE_FROM_ALL ${QV_FSOUND_SOURCES})
  target_link_libraries(${target} PUBLIC qv_flags_${set} Threads::Threads ${CMAKE_DL_LIBS})
  # The headers only of the libraries loaded when first needed
  # (standin/sound/decode/loaded_library.h): libsoxr when a stream is first
  # converted, libvorbisfile and libopusfile when an Ogg file is first
  # opened, libmpg123 when an MPEG audio file is, libsndfile when a file that
  # is none of those nor a plain WAV is, libSDL2 when the device output opens.
  foreach(loaded PkgConfig::SOXR PkgConfig::VORBISFILE PkgConfig::OPUSFILE PkgConfig::MPG123
                 PkgConfig::SNDFILE SDL2::SDL2)
    target_include_directories(${target} PUBLIC
      $<TARGET_PROPERTY:${loaded},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_compile_options(${target} PRIVATE ${ARG_OPTIONS})
endfunction()

# qv_ring_SET: the host's communication ring (standin/ring), which
# layout-host, the recording host double and the benchmarks' host share.
function(qv_add_ring set)
  add_library(qv_ring_${set} STATIC EXCLUDE_FROM_ALL ${QV_SOURCE_ROOT}/standin/ring/ring.cpp)
  target_link_libraries(qv_ring_${set} PUBLIC qv_flags_${set})
endfunction()

# layout_host_core_SET: layout-host's objects apart from main.cpp, with the
# ring and the dynamic loader. On Linux, readline (line editing at a
# terminal) and libsndfile (the check of a file when the sound library is not
# the stand-in) are loaded when first needed (standin/sound/decode/
# loaded_library.h), so only their headers are used here: a script run maps
# neither them nor the codec libraries libsndfile brings.
function(qv_add_layout_host_core set)
  set(target layout_host_core_${set})
  # The console's note after a seek reads the fraction and computes the
  # time as the plugin does, with the plugin's own two files.
  add_library(${target} OBJECT EXCLUDE_FROM_ALL ${QV_LAYOUT_HOST_SOURCES}
    ${QV_SOURCE_ROOT}/audio/double_arithmetic.cpp ${QV_SOURCE_ROOT}/control/decimal_number.cpp)
  target_link_libraries(${target} PUBLIC qv_flags_${set} qv_ring_${set})
  if(NOT WIN32)
    target_compile_definitions(${target} PUBLIC LAYOUT_HOST_HAVE_SNDFILE LAYOUT_HOST_HAVE_READLINE)
    foreach(loaded PkgConfig::SNDFILE PkgConfig::READLINE)
      target_include_directories(${target} PUBLIC
        $<TARGET_PROPERTY:${loaded},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
    target_link_libraries(${target} PUBLIC ${CMAKE_DL_LIBS})
  endif()
endfunction()

# layout-host (NAME) on the core of SET; --version shows the project's.
function(qv_add_layout_host name set)
  add_executable(${name} ${QV_LAYOUT_HOST_DIR}/main.cpp)
  target_link_libraries(${name} PRIVATE layout_host_core_${set})
  target_compile_definitions(${name} PRIVATE QV_VERSION="${PROJECT_VERSION}")
endfunction()

# The sets of this tree.
if(WIN32)
  qv_add_flag_set(shipped LINK ${QV_WIN32_STATIC_RUNTIME_FLAGS})
elseif(QV_FUZZ)
  qv_add_flag_set(shipped)
  qv_add_flag_set(fuzz
    COMPILE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
            -fno-omit-frame-pointer -g
    LINK -fsanitize=fuzzer,address,undefined)
else()
  qv_add_flag_set(shipped)
  qv_add_flag_set(asan COMPILE ${QV_SANITIZE_FLAGS} LINK ${QV_SANITIZE_FLAGS})
  qv_add_flag_set(leak COMPILE -fsanitize=leak -fno-omit-frame-pointer LINK -fsanitize=leak)
  qv_add_flag_set(tsan COMPILE -fsanitize=thread LINK -fsanitize=thread)
endif()
get_property(QV_FLAG_SETS GLOBAL PROPERTY QV_FLAG_SETS)

foreach(set IN LISTS QV_FLAG_SETS)
  qv_add_plugin_objects(${set})
  qv_add_ring(${set})
  qv_add_layout_host_core(${set})
  if(NOT WIN32)
    # The shipped library is optimised further: it mixes in real time.
    if(set STREQUAL "shipped")
      qv_add_fsound_objects(${set} OPTIONS $<$<NOT:$<CONFIG:Debug>>:-O3>)
    else()
      qv_add_fsound_objects(${set})
    endif()
  endif()
endforeach()
