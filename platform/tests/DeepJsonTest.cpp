// JSON nested far deeper than any file of ours: every reader of the platform refuses it as
// it refuses other text it cannot use, and nothing recurses over it.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "AtomicFile.h"
#include "BoundedJson.h"
#include "DisplaySim.h"
#include "Registry.h"
#include "TempFolder.h"
#include "VJoySim.h"

namespace vorn {
namespace {

namespace vs = vjoysim;
namespace vf = vjoyfiles;

// Arrays nested `depth` deep, deep enough to overflow the stack of anything that recurses.
std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
const std::string& Deep() {
  static const std::string deep = Nested(100000);
  return deep;
}

std::string Content(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

TEST(DeepJsonTest, NestingIsBoundedAtTheLimitAndBracketsInStringsDoNotCount) {
  const std::string inString(5000, '[');
  struct Case {
    std::string text;
    const char* error;  // "" when the text parses
  };
  const Case cases[] = {
      {Nested(kJsonMaxNesting), ""},
      {Nested(kJsonMaxNesting + 1), "parse error at byte 1001: arrays and objects nest deeper than 1000 levels"},
      {[] {
         std::string t;
         for (size_t i = 0; i < kJsonMaxNesting; ++i) t += "{\"a\":";
         return t + "1" + std::string(kJsonMaxNesting, '}');
       }(),
       ""},
      {"[{\"a\":" + Nested(kJsonMaxNesting - 1) + "}]", "parse error at byte 1005: arrays and objects nest"},
      {"[\"" + inString + "\"]", ""},
      {"[\"\\\"" + inString + "\"]", ""},                                     // an escaped quotation mark
      {"[\"\\\\\"," + Nested(kJsonMaxNesting) + "]", "arrays and objects nest"},  // an escaped backslash
      {"{\"a\":", "parse error at line 1, column 6"},
      {"[1e999]", "number overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    std::string error = "untouched";
    const nlohmann::json value = ParseBoundedJson(c.text, &error);
    EXPECT_EQ(value.is_discarded(), *c.error != 0);
    if (*c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "untouched");
    }
  }
  EXPECT_TRUE(ParseBoundedJson(Deep()).is_discarded());
}

TEST(DeepJsonTest, EveryFileOfTheWorldNestedTooDeepIsRefusedAndLeftAsItIs) {
  testing::TempSimFolder sim;
  std::filesystem::create_directories(vf::StateFolder(sim.path()));
  const std::string registry = RegistryFile();
  const std::string registryText = R"({"HKEY_LOCAL_MACHINE": {"K": {"s": )" + Deep() + "}}}";
  ASSERT_TRUE(ReplaceFileText(registry, registryText));
  std::string value = "untouched";
  EXPECT_FALSE(ReadRegistryString(RegistryHive::LocalMachine, "K", "s", value));
  EXPECT_FALSE(RegistryValueExists(RegistryHive::LocalMachine, "K", "s"));
  EXPECT_FALSE(WriteRegistryString(registry, RegistryHive::LocalMachine, "K", "t", "x"));
  EXPECT_EQ(value, "untouched");
  EXPECT_EQ(Content(registry), registryText);

  const std::string config = vf::ConfigFile(sim.path());
  const std::string configText = R"({"devices":{"1":{"axes":)" + Deep() + "}}}";
  ASSERT_TRUE(ReplaceFileText(config, configText));
  std::string error;
  EXPECT_FALSE(vf::ReadConfig(sim.path(), &error).has_value());
  EXPECT_NE(error.find("deeper than 1000"), std::string::npos) << error;
  EXPECT_FALSE(vf::ChangeConfig(sim.path(), [](vf::Config& c) { c.devices.clear(); }));
  EXPECT_EQ(Content(config), configText);

  // The simulated driver's other files read as absent, as any text they cannot use does.
  const std::string state = vf::StateFolder(sim.path());
  ASSERT_TRUE(ReplaceFileText(state + "/faults.json", R"({"acquire_fails":)" + Deep() + "}"));
  ASSERT_TRUE(ReplaceFileText(state + "/tool.json", R"({"sleep_ms":)" + Deep() + "}"));
  ASSERT_TRUE(ReplaceFileText(state + "/runs.jsonl", R"({"folder":"/x","args":)" + Deep() + "}\n"));
  ASSERT_TRUE(ReplaceFileText(state + "/position-1.json", R"({"wAxisX":)" + Deep() + "}"));
  vs::ReadFaults(sim.path());
  vs::ReadToolBehaviour(sim.path());
  EXPECT_TRUE(vs::ReadToolRuns(sim.path()).empty());
  JOYSTICK_POSITION_V2 position{};
  EXPECT_FALSE(vs::ReadPosition(sim.path(), 1, position));

  ASSERT_TRUE(ReplaceFileText(sim.File(kSimDisplayFile), R"({"monitors":)" + Deep() + "}"));
  SimDisplayWorld world;
  error.clear();
  EXPECT_FALSE(ReadSimDisplayWorld(sim.path(), &world, &error));
  EXPECT_NE(error.find("deeper than 1000"), std::string::npos) << error;
  ASSERT_TRUE(ReplaceFileText(sim.File(kSimOverlayFile), R"({"texts":)" + Deep() + "}"));
  EXPECT_TRUE(ReadSimOverlayRecord(sim.path()).texts.empty());
}

}  // namespace
}  // namespace vorn
