/*
 * Gives each test a freshly activated plugin, reset doubles and a player without a stream. The
 * doubles are reset before activation, and the call log is cleared last, so a test sees only its
 * own calls.
 */
#include "tests/support/plugin_fixture.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>

std::string UniqueTempPath(const std::string& stem) {
  // The counter separates paths within a process, the random salt those of different processes.
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  return ::testing::TempDir() + "qv_unit_" + stem + "_" + std::to_string(salt) + "_" +
         std::to_string(counter++);
}

TempFile::TempFile(const std::string& bytes) : path_(UniqueTempPath("file")) {
  std::FILE* file = std::fopen(path_.c_str(), "wb");
  if (file == nullptr) {
    ADD_FAILURE() << "cannot create " << path_;
    return;
  }
  if (!bytes.empty()) std::fwrite(bytes.data(), bytes.size(), 1, file);
  std::fclose(file);
}

TempFile::~TempFile() { std::remove(path_.c_str()); }

void PluginTest::SetUp() {
  test_heap::Remove();
  fake_sound::Reset();
  fake_host::Reset();
  ASSERT_EQ(plugin_.Activate(), HOST_AFUNC_OK);
  ReleaseStream();
  ClearCallLog();
}

void PluginTest::TearDown() {
  // The heap and ring doubles are put back before DestroyAll, so a failure set by the test cannot
  // reach the destruction.
  test_heap::Remove();
  fake_host::SetRingMissing(false);
  plugin_.DestroyAll();
  ReleaseStream();
  EXPECT_EQ(CurrentStreamPlayer().stream, nullptr);
  EXPECT_EQ(CurrentStreamPlayer().fileCopy, nullptr);
}

void PluginTest::LoadAndClear(const TempFile& file) {
  LoadStreamFile(file.c_str());
  ASSERT_NE(CurrentStreamPlayer().stream, nullptr) << "load of " << file.path();
  ClearCallLog();
}
