# The plugin for Linux: qv_sndhub.so, made of the shipped plugin objects
# (cmake/Variants.cmake). Only the module descriptor leaves the library; the
# FSOUND functions stay undefined and bind at load time to the sound library
# (the stand-in beside the plugin, or whatever the process provides).
# The export list is committed beside the DLL's .def (platform/exports).
set(QV_PLUGIN_VERSION_SCRIPT ${PROJECT_SOURCE_DIR}/platform/exports/qv_sndhub.map)

# qv_add_plugin_module(TARGET SET FSOUND): the module on the SET variant of
# the plugin's objects, bound to the sound library target FSOUND (the
# shipped pair here, ThreadSanitizer's for tests/e2e).
function(qv_add_plugin_module target set fsound)
  add_library(${target} MODULE)
  target_link_libraries(${target} PRIVATE qv_plugin_${set} ${fsound})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${target}
    SUFFIX ".so"
    LINK_DEPENDS ${QV_PLUGIN_VERSION_SCRIPT}
    # Found beside the plugin, wherever the two are copied together.
    BUILD_WITH_INSTALL_RPATH ON
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN")
  target_link_options(${target} PRIVATE "LINKER:--version-script=${QV_PLUGIN_VERSION_SCRIPT}")
endfunction()
qv_add_plugin_module(qv_sndhub shipped fsound)
