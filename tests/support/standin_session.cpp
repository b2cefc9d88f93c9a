#include "tests/support/standin_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tests/support/call_log.h"
#include "control/control_message.h"
#include "tests/support/fake_host.h"
#include "host/module.h"

namespace faults {

StandinSession::StandinSession(const char* output) {
  ::setenv("FSOUND_CLOCK", "manual", 1);
  ::setenv("FSOUND_OUTPUT", output, 1);
  fake_host::Reset();
  ClearCallLog();
  handler_.inst = &table_;
  EXPECT_EQ(ActivateServer(HOST_MASTER_VERSION, fake_host::Lookup(), &handler_, nullptr),
            HOST_AFUNC_OK);
}

StandinSession::~StandinSession() {
  for (HandlerInstance* instance : instances_) table_.destroy(instance);
  instances_.clear();
  ClearCallLog();
}

HandlerInstance* StandinSession::Create(const char** errorText) {
  const char* ignored = nullptr;
  auto* instance = static_cast<HandlerInstance*>(
      table_.create(nullptr, nullptr, errorText != nullptr ? errorText : &ignored));
  if (instance != nullptr) instances_.push_back(instance);
  return instance;
}

void StandinSession::Destroy(HandlerInstance* instance) {
  instances_.erase(std::remove(instances_.begin(), instances_.end(), instance), instances_.end());
  table_.destroy(instance);
}

void StandinSession::SendText(int code, const std::string& text) {
  std::unique_ptr<char[]> block(new char[text.size() + 1]);
  std::memcpy(block.get(), text.c_str(), text.size() + 1);
  fake_host::Send(CTL_TOPIC, code, block.get());
}

void StandinSession::SendValue(int code, int32_t value) {
  ControlMessage message{};
  message.value = value;
  fake_host::Send(CTL_TOPIC, code, &message);
}

int32_t StandinSession::Report() {
  const std::size_t before = fake_host::Reports().size();
  MasterAccess access =
      fake_host::Event(HOST_MASTER_EVENT_COMMAND, const_cast<char*>("ItemColor 1"));
  handler_.event(instances_.empty() ? nullptr : instances_[0], &access);
  if (fake_host::Reports().size() != before + 1) return -1;
  return fake_host::Reports().back().value;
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
