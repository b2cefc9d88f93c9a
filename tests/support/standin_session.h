// The plugin driven against the host double (plugin_driver.h) and driving
// the stand-in sound library (manual clock, no output device), for fault
// tests that need real decoding.
#ifndef QV_TESTS_SUPPORT_STANDIN_SESSION_H
#define QV_TESTS_SUPPORT_STANDIN_SESSION_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/plugin_driver.h"

namespace faults {

class StandinSession : public PluginDriver {
 public:
  // Activates the plugin; FSOUND_CLOCK=manual and FSOUND_OUTPUT=none unless
  // `output` names another output.
  explicit StandinSession(const char* output = "none");
  // Destroys the instances it made that are still there.
  ~StandinSession();

  using PluginDriver::Report;
  // The position report, for the first instance, as a peer hears it; -1
  // when none came.
  int32_t Report();
};

// Writes `bytes` to a new file under the test temporary directory and
// returns its path; RemoveFile deletes it.
std::string WriteTempFile(const std::string& stem, const std::vector<char>& bytes);
void RemoveFile(const std::string& path);

}  // namespace faults

#endif
