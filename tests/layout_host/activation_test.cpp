// How layout-host activates a "MasterHandler" server: the newest interface
// version first, then each lower one while the server answers that it does
// not serve the version, stopping at the first success or other answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/host_api.h"
#include "standin/host/plugin/plugin_module.h"
#include "tests/layout_host/nesting_module.h"

namespace layout_host {
namespace {

// What the server of these tests does, set by each case before activation.
struct ServerScript {
  int accepts = 0;                     // the one version it serves; 0: none
  int otherResult = HOST_AFUNC_OK;     // when not OK: its answer to every version
  bool scribblesWhenRefusing = false;  // clears the records it refuses
  std::vector<int> offered;            // the versions it was offered, in order
};
ServerScript g_script;

void* QV_HOSTCALL MakeNothing(void*, void*, const char**) { return nullptr; }
const char* QV_HOSTCALL Describe(void*) { return "scripted"; }

int QV_HOSTCALL ScriptedActivate(int version, GlobalLookup*, void* local, void*) {
  g_script.offered.push_back(version);
  auto* handler = static_cast<MasterHandler*>(local);
  if (g_script.otherResult != HOST_AFUNC_OK) return g_script.otherResult;
  if (version != g_script.accepts) {
    if (g_script.scribblesWhenRefusing) {
      handler->inst = nullptr;
      handler->type = 99;
    }
    return HOST_AFUNC_BADVERSION;
  }
  handler->inst->create = &MakeNothing;
  handler->inst->descln = &Describe;
  handler->type = 1;
  return HOST_AFUNC_OK;
}

const ServerRecord kScriptedServer = {"MasterHandler", "Scripted", &ScriptedActivate, nullptr};

struct ActivationCase {
  const char* name;
  int accepts;
  int otherResult;
  std::vector<int> offered;  // what the host must offer, in order
  const char* problem;       // the one problem line; null when activated
};

class ActivationOrderTest : public ::testing::TestWithParam<ActivationCase> {};

TEST_P(ActivationOrderTest, OffersTheNewestVersionFirstThenEachLowerOneWhileRefused) {
  const ActivationCase& c = GetParam();
  g_script = ServerScript{};
  g_script.accepts = c.accepts;
  g_script.otherResult = c.otherResult;
  std::vector<std::string> problems;
  std::unique_ptr<MasterServer> master =
      ActivateMasterServer(kScriptedServer, 0, nullptr, "plugin m.so: ", &problems);
  EXPECT_EQ(g_script.offered, c.offered);
  if (c.problem == nullptr) {
    ASSERT_NE(master, nullptr) << (problems.empty() ? "" : problems.front());
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(master->version, c.accepts);
    EXPECT_EQ(master->name, "Scripted");
    EXPECT_EQ(master->handler.inst, &master->functions);
    EXPECT_EQ(master->functions.create, &MakeNothing);
    EXPECT_EQ(master->handler.type, 1);
  } else {
    EXPECT_EQ(master, nullptr);
    EXPECT_EQ(problems, std::vector<std::string>{c.problem});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ActivationOrderTest,
    ::testing::Values(
        ActivationCase{"takes_only_5", 5, HOST_AFUNC_OK, {5}, nullptr},
        ActivationCase{"takes_only_4", 4, HOST_AFUNC_OK, {5, 4}, nullptr},
        ActivationCase{"takes_only_1", 1, HOST_AFUNC_OK, {5, 4, 3, 2, 1}, nullptr},
        ActivationCase{"takes_none",
                       0,
                       HOST_AFUNC_OK,
                       {5, 4, 3, 2, 1},
                       "plugin m.so: server \"Scripted\" refused activation with every "
                       "MasterHandler version from 5 to 1 (result 1)"},
        ActivationCase{"fails_otherwise",
                       4,
                       7,
                       {5},
                       "plugin m.so: server \"Scripted\" refused activation with MasterHandler "
                       "version 5 (result 7)"}),
    [](const ::testing::TestParamInfo<ActivationCase>& row) { return row.param.name; });

// A server that writes into the records it refuses gets fresh ones for the
// next version: what the host keeps is what the accepting call wrote.
TEST(ActivationTest, EachVersionIsOfferedIntoFreshRecords) {
  g_script = ServerScript{};
  g_script.accepts = 4;
  g_script.scribblesWhenRefusing = true;
  std::vector<std::string> problems;
  std::unique_ptr<MasterServer> master =
      ActivateMasterServer(kScriptedServer, 0, nullptr, "", &problems);
  ASSERT_NE(master, nullptr) << (problems.empty() ? "" : problems.front());
  EXPECT_EQ(g_script.offered, (std::vector<int>{5, 4}));
  EXPECT_EQ(master->handler.inst, &master->functions);
  EXPECT_EQ(master->handler.type, 1);
  EXPECT_EQ(master->functions.descln, &Describe);
}

// A module file that serves only version 4, as QV_SndHub does, loads and
// has its server activated with 4.
TEST(ActivationTest, AModuleThatServesOnlyVersionFourIsActivatedWithIt) {
  const char* nesting = std::getenv("HOST_NESTING_MODULE");
  ASSERT_NE(nesting, nullptr) << "HOST_NESTING_MODULE names tests/layout_host's nesting module";
  std::vector<std::string> problems;
  std::unique_ptr<PluginModule> module = PluginModule::Load(nesting, nullptr, &problems);
  ASSERT_NE(module, nullptr) << (problems.empty() ? "" : problems.front());
  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(module->servers().size(), 1u);
  EXPECT_EQ(module->servers()[0]->name, NESTING_SERVER);
  EXPECT_EQ(module->servers()[0]->version, HOST_MASTER_VERSION);
}

}  // namespace
}  // namespace layout_host
