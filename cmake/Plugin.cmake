# The plugin for Linux: qv_sndhub.so, made of the shipped plugin objects
# (cmake/Variants.cmake). Only the module descriptor leaves the library; the
# FSOUND functions stay undefined and bind at load time to the sound library
# (the stand-in beside the plugin, or whatever the process provides).
# The export list is committed beside the DLL's .def (platform/exports).
set(QV_PLUGIN_VERSION_SCRIPT ${PROJECT_SOURCE_DIR}/platform/exports/qv_sndhub.map)

add_library(qv_sndhub MODULE)
target_link_libraries(qv_sndhub PRIVATE qv_plugin_shipped fsound)
set_target_properties(qv_sndhub PROPERTIES
  PREFIX ""
  OUTPUT_NAME qv_sndhub
  SUFFIX ".so"
  LINK_DEPENDS ${QV_PLUGIN_VERSION_SCRIPT}
  # Found beside the plugin, wherever the two are copied together.
  BUILD_WITH_INSTALL_RPATH ON
  BUILD_RPATH "$ORIGIN"
  INSTALL_RPATH "$ORIGIN")
target_link_options(qv_sndhub PRIVATE "LINKER:--version-script=${QV_PLUGIN_VERSION_SCRIPT}")
