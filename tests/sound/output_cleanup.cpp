// Removes the tests' WAV and raw output files after a run in which every
// test passed; after a failure they stay for a look.
#include <filesystem>

#include "tests/sound/sound_test_support.h"

namespace {

class RemoveOutputWhenPassed : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!::testing::UnitTest::GetInstance()->Passed()) return;
    std::error_code ignored;
    std::filesystem::remove_all(TestOutputDir(), ignored);
  }
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new RemoveOutputWhenPassed);

}  // namespace
