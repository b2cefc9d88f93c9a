// main() of the cross-compiled unit suite. With QV_TEST_FP_STATE set (see
// tests/support/fp_state.h) the whole suite runs under that floating-point
// state, as a host may leave it, and after every test the state must still be
// the one set: the plugin may change the control words only if it restores
// them before it returns.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/fp_state.h"

namespace {

std::string Describe(QvFpState state) {
  char text[64];
  QvDescribeFpState(state, text, sizeof text);
  return text;
}

class FpStateWatch : public ::testing::EmptyTestEventListener {
 public:
  explicit FpStateWatch(QvFpState state) : state_(state) {}

  void OnTestEnd(const ::testing::TestInfo& test) override {
    const QvFpState now = QvGetFpState();
    if (QvSameFpState(now, state_)) return;
    std::fprintf(stderr, "floating-point state changed by %s.%s: %s, set %s\n",
                 test.test_suite_name(), test.name(), Describe(now).c_str(),
                 Describe(state_).c_str());
    changed_ = true;
    QvSetFpState(state_);
  }

  bool changed() const { return changed_; }

 private:
  QvFpState state_;
  bool changed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* text = std::getenv(QV_FP_STATE_VARIABLE);
  FpStateWatch* watch = nullptr;
  if (text != nullptr && *text != '\0') {
    QvFpState state;
    if (!QvParseFpState(text, QvGetFpState(), &state)) {
      std::fprintf(stderr, "%s=%s: not a floating-point state (%s)\n", QV_FP_STATE_VARIABLE, text,
                   QV_FP_STATE_GRAMMAR);
      return 2;
    }
    std::printf("running under the floating-point state %s\n", Describe(state).c_str());
    QvSetFpState(state);
    watch = new FpStateWatch(state);
    ::testing::UnitTest::GetInstance()->listeners().Append(watch);  // owned by the listeners
  }
  const int result = RUN_ALL_TESTS();
  if (watch != nullptr && watch->changed()) return 1;
  return result;
}
