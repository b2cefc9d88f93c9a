# layout-host's source files apart from main.cpp, relative to this folder:
# the program and its unit tests compile this one list.
set(QV_LAYOUT_HOST_SOURCE_FILES
  audio_check.cpp
  built_in_peer.cpp
  console.cpp
  dynamic_library.cpp
  file_type.cpp
  host_session.cpp
  interrupt.cpp
  line_input.cpp
  output.cpp
  pe_imports.cpp
  play_state.cpp
  playback_clock.cpp
  plugin_module.cpp
  progress.cpp
  progress_model.cpp
  sound_output.cpp
)
