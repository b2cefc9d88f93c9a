// Common ground of the unit tests: the plugin driven against the host double
// (plugin_driver.h), both doubles reset, the player without a stream, and
// temporary files (the heap double is test_heap.h).
#ifndef QV_TESTS_SUPPORT_PLUGIN_FIXTURE_H
#define QV_TESTS_SUPPORT_PLUGIN_FIXTURE_H

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "audio/stream_player.h"
#include "control/control_message.h"
#include "host/instance.h"
#include "platform/host_api.h"
#include "tests/support/call_log.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_sound.h"
#include "tests/support/plugin_driver.h"
#include "tests/support/test_heap.h"

// A file with the given bytes under the test temporary directory, removed
// again at the end of its scope.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  const char* c_str() const { return path_.c_str(); }

 private:
  std::string path_;
};

// A fresh path under the test temporary directory that nothing uses yet.
std::string UniqueTempPath(const std::string& stem);

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads `file` into the player and clears the log afterwards.
  void LoadAndClear(const TempFile& file);

  // Activated in SetUp; the instances it made are destroyed in TearDown.
  PluginDriver plugin_{fake_host::Host()};
};

#endif
