# layout-host's source files apart from main.cpp, relative to this folder,
# by layer, lowest first (tools/check_layers.py holds the order): the program
# and its unit tests compile this one list.
set(QV_LAYOUT_HOST_SOURCE_FILES
  system/dynamic_library.cpp
  system/file_type.cpp
  system/interrupt.cpp
  system/output.cpp
  system/pe_imports.cpp
  system/pe_machine.cpp
  plugin/plugin_module.cpp
  playback/audio_check.cpp
  playback/play_state.cpp
  playback/playback_clock.cpp
  playback/progress.cpp
  playback/progress_model.cpp
  playback/sound_output.cpp
  session/built_in_peer.cpp
  session/host_session.cpp
  console.cpp
  line_input.cpp
)
