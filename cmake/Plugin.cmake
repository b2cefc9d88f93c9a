# The plugin: its sources, for every build that compiles them (the Linux
# module here, the Windows DLL, the unit tests, the fuzzers), and the Linux
# module qv_sndhub.so.
#
#   QV_PLUGIN_SOURCES        absolute paths of the plugin's .cpp files
#   QV_PLUGIN_INCLUDE_DIRS   include directories those sources need
#   QV_PLUGIN_COMPILE_OPTIONS  options the plugin is built with (no exceptions, no RTTI)
get_filename_component(QV_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

include(${CMAKE_CURRENT_LIST_DIR}/plugin_sources.cmake)
list(TRANSFORM QV_PLUGIN_SOURCE_FILES PREPEND ${QV_SOURCE_ROOT}/ OUTPUT_VARIABLE QV_PLUGIN_SOURCES)
set(QV_PLUGIN_INCLUDE_DIRS ${QV_SOURCE_ROOT} ${QV_SOURCE_ROOT}/platform)
set(QV_PLUGIN_COMPILE_OPTIONS -fno-exceptions -fno-rtti)

# The FSOUND functions the plugin imports from the sound library.
set(QV_PLUGIN_FSOUND_IMPORTS
  FSOUND_SetOutput FSOUND_SetDriver FSOUND_Init FSOUND_GetError FSOUND_Close
  FSOUND_Stream_SetBufferSize FSOUND_Stream_Open FSOUND_Stream_PlayEx
  FSOUND_Stream_GetLengthMs FSOUND_Stream_GetTime FSOUND_Stream_SetTime
  FSOUND_Stream_Stop FSOUND_Stream_Close
  FSOUND_SetPaused FSOUND_GetPaused FSOUND_SetFrequency FSOUND_SetVolume
)

if(NOT WIN32)
  # Only the module descriptor leaves the library.
  set(QV_PLUGIN_VERSION_SCRIPT ${CMAKE_BINARY_DIR}/qv_sndhub.map)
  file(WRITE ${QV_PLUGIN_VERSION_SCRIPT} "{ global: _mod_descrip; local: *; };\n")

  add_library(qv_sndhub MODULE ${QV_PLUGIN_SOURCES})
  set_target_properties(qv_sndhub PROPERTIES
    PREFIX ""
    OUTPUT_NAME qv_sndhub
    SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${QV_PLUGIN_VERSION_SCRIPT})
  target_include_directories(qv_sndhub PRIVATE ${QV_PLUGIN_INCLUDE_DIRS})
  target_link_libraries(qv_sndhub PRIVATE qv_platform)
  target_compile_options(qv_sndhub PRIVATE ${QV_WARNING_FLAGS} ${QV_PLUGIN_COMPILE_OPTIONS})
  # The FSOUND functions stay undefined: they bind at load time to the sound
  # library (the stand-in beside the plugin, or whatever the process provides).
  target_link_options(qv_sndhub PRIVATE
    "LINKER:--version-script=${QV_PLUGIN_VERSION_SCRIPT}")
  if(TARGET fsound)
    target_link_libraries(qv_sndhub PRIVATE fsound)
    # Found beside the plugin, wherever the two are copied together.
    set_target_properties(qv_sndhub PROPERTIES
      BUILD_WITH_INSTALL_RPATH ON
      BUILD_RPATH "$ORIGIN"
      INSTALL_RPATH "$ORIGIN")
  endif()
endif()
