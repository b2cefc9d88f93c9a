#include "tests/support/plugin_fixture.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "host/module.h"

std::string UniqueTempPath(const std::string& stem) {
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

std::unique_ptr<char[]> ExactText(const std::string& text) {
  std::unique_ptr<char[]> block(new char[text.size() + 1]);
  std::memcpy(block.get(), text.c_str(), text.size() + 1);
  return block;
}

void PluginTest::SetUp() {
  test_heap::Remove();
  fake_sound::Reset();
  fake_host::Reset();
  table_ = InstanceFunctions{};
  handler_ = MasterHandler{};
  handler_.inst = &table_;
  ASSERT_EQ(ActivateServer(HOST_MASTER_VERSION, fake_host::Lookup(), &handler_, nullptr),
            HOST_AFUNC_OK);
  ReleaseStream();
  ClearCallLog();
}

void PluginTest::TearDown() {
  test_heap::Remove();
  fake_host::SetRingMissing(false);
  for (HandlerInstance* instance : instances_) DestroyInstance(instance);
  instances_.clear();
  ReleaseStream();
  EXPECT_EQ(CurrentStreamPlayer().stream, nullptr);
  EXPECT_EQ(CurrentStreamPlayer().fileCopy, nullptr);
}

HandlerInstance* PluginTest::NewInstance(const char** errorText) {
  const char* ignored = nullptr;
  void* made = table_.create(nullptr, nullptr, errorText != nullptr ? errorText : &ignored);
  auto* instance = static_cast<HandlerInstance*>(made);
  if (instance != nullptr) instances_.push_back(instance);
  return instance;
}

void PluginTest::DestroyTracked(HandlerInstance* instance) {
  instances_.erase(std::remove(instances_.begin(), instances_.end(), instance), instances_.end());
  table_.destroy(instance);
}

void PluginTest::SendText(int code, const std::string& text) {
  std::unique_ptr<char[]> block = ExactText(text);
  fake_host::Send(CTL_TOPIC, code, block.get());
}

void PluginTest::SendRecord(int code, const std::string& text, int32_t value) {
  std::unique_ptr<ControlMessage> record(new ControlMessage{});
  std::memcpy(record->text, text.data(), std::min<std::size_t>(text.size(), CTL_TEXT_SIZE - 1));
  record->value = value;
  fake_host::Send(CTL_TOPIC, code, record.get());
}

void PluginTest::LoadAndClear(const TempFile& file) {
  LoadStreamFile(file.c_str());
  ASSERT_NE(CurrentStreamPlayer().stream, nullptr) << "load of " << file.path();
  ClearCallLog();
}
