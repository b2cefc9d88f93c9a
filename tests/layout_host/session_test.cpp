// Unit tests of the stand-in host's session layer apart from the access
// record's host functions: which servers it makes instances of.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "standin/host/session/host_session.h"
#include "standin/host/system/output.h"

namespace layout_host {
namespace {

void* QV_HOSTCALL CreateNothing(void*, void*, const char** errorText) {
  *errorText = "no instance here";
  return nullptr;
}

// A server of two loaded modules would name the module that serves it in
// its errors; one that no loaded module serves has none to name, and is
// refused before the plugin is asked for anything.
TEST(HostSessionTest, AServerOfNoLoadedModuleMakesNoInstance) {
  const char* nesting = std::getenv("HOST_NESTING_MODULE");
  const char* other = std::getenv("HOST_TEST_MODULE");
  ASSERT_NE(nesting, nullptr) << "HOST_NESTING_MODULE names tests/layout_host's nesting module";
  ASSERT_NE(other, nullptr) << "HOST_TEST_MODULE names a second module";
  Output output(false);
  HostSession session(output);
  std::vector<std::string> problems;
  ASSERT_TRUE(session.LoadPlugin(nesting, &problems)) << problems.front();
  ASSERT_TRUE(session.LoadPlugin(other, &problems)) << problems.front();

  MasterServer foreign;
  foreign.name = "Foreign";
  foreign.functions.create = &CreateNothing;
  foreign.handler.inst = &foreign.functions;
  std::string error;
  EXPECT_FALSE(session.AddInstance(&foreign, &error));
  EXPECT_EQ(error, "server \"Foreign\" is no server of a loaded plugin");
  EXPECT_EQ(session.InstanceCount(), 0u);
  EXPECT_TRUE(session.Shutdown());
}

}  // namespace
}  // namespace layout_host
