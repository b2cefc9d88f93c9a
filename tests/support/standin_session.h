// The plugin activated against the host double and driving the stand-in
// sound library (manual clock, no output device), for fault tests that need
// real decoding.
#ifndef QV_TESTS_SUPPORT_STANDIN_SESSION_H
#define QV_TESTS_SUPPORT_STANDIN_SESSION_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/instance.h"
#include "platform/host_api.h"

namespace faults {

class StandinSession {
 public:
  // Activates the plugin; FSOUND_CLOCK=manual and FSOUND_OUTPUT=none unless
  // `output` names another output.
  explicit StandinSession(const char* output = "none");
  ~StandinSession();
  StandinSession(const StandinSession&) = delete;
  StandinSession& operator=(const StandinSession&) = delete;

  HandlerInstance* Create(const char** errorText = nullptr);
  void Destroy(HandlerInstance* instance);
  // A peer's order: a bare text, or a whole record with a value.
  void SendText(int code, const std::string& text);
  void SendValue(int code, int32_t value);
  // The position report as a peer hears it; -1 when none came.
  int32_t Report();
  const std::vector<HandlerInstance*>& instances() const { return instances_; }

 private:
  InstanceFunctions table_{};
  MasterHandler handler_{};
  std::vector<HandlerInstance*> instances_;
};

// Writes `bytes` to a new file under the test temporary directory and
// returns its path; RemoveFile deletes it.
std::string WriteTempFile(const std::string& stem, const std::vector<char>& bytes);
void RemoveFile(const std::string& path);

}  // namespace faults

#endif
