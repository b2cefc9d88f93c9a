# The plugin's source files, relative to the source root: the one list that
# every build of the plugin (module, DLL, test and fuzz objects) compiles.
set(QV_PLUGIN_SOURCE_FILES
  host/module.cpp
  host/instance.cpp
  audio/heap.cpp
  audio/error_text.cpp
  audio/double_arithmetic.cpp
  audio/stream_player.cpp
  control/decimal_number.cpp
  control/ring_dispatch.cpp
  control/position_report.cpp
  control/host_link.cpp
)
