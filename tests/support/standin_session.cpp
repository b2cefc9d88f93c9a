/*
 * Runs the plugin against the host double while real files are decoded. The constructor sets the
 * sound library's environment and resets the host before it activates the plugin, so both are in
 * place by then. The destructor destroys the instances, which the base class leaves alone.
 */
#include "tests/support/standin_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "tests/support/call_log.h"
#include "tests/support/fake_host.h"

namespace faults {

StandinSession::StandinSession(const char* output) : PluginDriver(fake_host::Host()) {
  ::setenv("FSOUND_CLOCK", "manual", 1);
  ::setenv("FSOUND_OUTPUT", output, 1);
  fake_host::Reset();
  ClearCallLog();
  EXPECT_EQ(Activate(), HOST_AFUNC_OK);
}

StandinSession::~StandinSession() {
  DestroyAll();
  ClearCallLog();
}

int32_t StandinSession::Report() {
  // Without an instance the command goes out for null. The -1 also covers a host that recorded
  // more than one report.
  const ControlMessage* report = Report(instances().empty() ? nullptr : instances()[0]);
  return report != nullptr ? report->value : -1;
}

std::string WriteTempFile(const std::string& stem, const std::vector<char>& bytes) {
  static std::atomic<unsigned> counter{0};
  const std::string path = ::testing::TempDir() + "qv_faults_" + stem + "_" +
                           std::to_string(::getpid()) + "_" + std::to_string(counter++);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    ADD_FAILURE() << "cannot create " << path;
    return path;
  }
  if (!bytes.empty()) std::fwrite(bytes.data(), bytes.size(), 1, file);
  std::fclose(file);
  return path;
}

void RemoveFile(const std::string& path) { std::remove(path.c_str()); }

}  // namespace faults
