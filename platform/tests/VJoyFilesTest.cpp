// The simulated vJoy's files as read back: fields of the wrong type or out of their range
// make a file unreadable, and an unreadable configuration is never written over.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "AtomicFile.h"
#include "TempFolder.h"
#include "VJoySim.h"

namespace vorn {
namespace {

namespace vs = vjoysim;
namespace vf = vjoyfiles;

// Each test starts from an empty state folder in a fresh world. Put replaces a file's text and
// fails the test if it cannot; Content reads the file back for byte comparison.
class VJoyFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(vf::StateFolder(sim.path())); }
  std::string File(const std::string& name) const { return vf::StateFolder(sim.path()) + "/" + name; }
  void Put(const std::string& name, const std::string& text) { ASSERT_TRUE(ReplaceFileText(File(name), text)); }
  std::string Content(const std::string& name) const {
    std::ostringstream text;
    text << std::ifstream(File(name)).rdbuf();
    return text.str();
  }
  testing::TempSimFolder sim;
};

TEST_F(VJoyFilesTest, ConfigurationFieldsOfTheWrongTypeOrRangeAreRefusedAndNamed) {
  struct Case {
    const char* text;
    const char* named;  // in the error
  };
  // Each text is wrong in exactly one place: a string, a number too large, negative, fractional or
  // past the field's range, a device id that is not a number, or broken JSON. named is a piece of
  // text that the error must contain.
  const Case cases[] = {
      {R"({"devices":{"1":{"buttons":"8"}}})", "\"buttons\" of device \"1\""},
      {R"({"devices":{"1":{"buttons":1e300}}})", "\"buttons\""},
      {R"({"devices":{"1":{"buttons":-1}}})", "\"buttons\""},
      {R"({"devices":{"1":{"buttons":1.5}}})", "\"buttons\""},
      {R"({"devices":{"1":{"buttons":129}}})", "from 0 to 128"},
      {R"({"devices":{"1":{"buttons":18446744073709551615}}})", "\"buttons\""},
      {R"({"devices":{"2":{"povs":5.6e23}}})", "\"povs\" of device \"2\""},
      {R"({"devices":{"2":{"povs":5}}})", "from 0 to 4"},
      {R"({"devices":{"2":{"axes":"X"}}})", "\"axes\""},
      {R"({"devices":{"2":{"axes":["X",1]}}})", "\"axes\""},
      {R"({"devices":{"2":7}})", "device \"2\""},
      {R"({"devices":{"1x":{}}})", "\"1x\""},
      {R"({"devices":[]})", "\"devices\""},
      {R"({"driver_version":1.8e29})", "\"driver_version\""},
      {R"({"driver_version":65536})", "from 0 to 65535"},
      {R"({"driver_version":-1})", "\"driver_version\""},
      {R"({"enabled":"yes"})", "\"enabled\""},
      {R"({"enabled":true)", "parse error"},
      {"", "parse error"},
      {"[1]", "not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Put("config.json", c.text);
    std::string error;
    // Refused: no configuration is returned, and error names the offending field and, for device
    // fields, the device.
    EXPECT_FALSE(vf::ReadConfig(sim.path(), &error).has_value());
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
    // Nothing that reads or changes the configuration writes over it.
    EXPECT_FALSE(vf::ChangeConfig(sim.path(), [](vf::Config& config) { config.devices.clear(); }));
    EXPECT_THROW(vs::Install(sim.path(), "/proc/self/exe"), std::runtime_error);
    EXPECT_EQ(Content("config.json"), c.text);
  }
}

TEST_F(VJoyFilesTest, ConfigurationWithinRangeReadsAndOnlyAMissingFileIsNoConfiguration) {
  std::string error = "untouched";
  // A missing file is the one case of no configuration with an empty error, which tells it apart
  // from a malformed file.
  EXPECT_FALSE(vf::ReadConfig(sim.path(), &error).has_value());
  EXPECT_EQ(error, "");

  // Whole numbers written with a fraction part are whole; device numbers past 16 are passed over.
  Put("config.json",
      R"({"enabled":false,"driver_version":0,"devices":{"1":{"axes":["X","Sl1"],"buttons":128.0,"povs":4},)"
      R"("16":{},"17":{"buttons":1e300}}})");
  // Device 17 is dropped before its out-of-range buttons are checked, so the file reads with
  // devices 1 and 16 only.
  std::optional<vf::Config> config = vf::ReadConfig(sim.path(), &error);
  ASSERT_TRUE(config.has_value()) << error;
  EXPECT_FALSE(config->enabled);
  EXPECT_EQ(config->driver_version, 0);
  ASSERT_EQ(config->devices.size(), 2u);
  EXPECT_EQ(config->devices[1], (vf::DeviceConfig{{"X", "Sl1"}, 128, 4}));
  // An empty device object gives DeviceConfig's defaults.
  EXPECT_EQ(config->devices[16], vf::DeviceConfig{});

  // A folder where the file should be says so.
  std::filesystem::remove(File("config.json"));
  std::filesystem::create_directory(File("config.json"));
  // The error carries the system's message for EISDIR.
  EXPECT_FALSE(vf::ReadConfig(sim.path(), &error).has_value());
  EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
}

// For tool, faults and position files, one bad field makes the whole file read as its defaults.
// For example, silent given as 1 drops the valid sleep_ms of 5 too.
TEST_F(VJoyFilesTest, OtherFilesWithBadFieldsReadAsTheirDefaults) {
  for (const char* text : {R"({"sleep_ms":1e300})", R"({"sleep_ms":-1})", R"({"sleep_ms":1.5})",
                           R"({"vanish_after":4294967296})", R"({"silent":1,"sleep_ms":5})"}) {
    SCOPED_TRACE(text);
    Put("tool.json", text);
    vs::ToolBehaviour b = vs::ReadToolBehaviour(sim.path());
    EXPECT_FALSE(b.silent);
    EXPECT_EQ(b.sleep_ms, 0u);
    EXPECT_EQ(b.vanish_after, 0u);
  }
  Put("tool.json", R"({"silent":true,"sleep_ms":4294967295,"vanish_after":3})");
  // 4294967295 is accepted for sleep_ms, while 4294967296 for vanish_after above is refused.
  EXPECT_EQ(vs::ReadToolBehaviour(sim.path()).sleep_ms, 4294967295u);

  Put("faults.json", R"({"acquire":true,"update":"yes"})");
  // The update field is a string, so acquire reads as false although the file gives true.
  EXPECT_FALSE(vs::ReadFaults(sim.path()).acquire);

  JOYSTICK_POSITION_V2 p;
  p.bDevice = 1;
  ASSERT_TRUE(vs::WritePosition(sim.path(), 1, p));
  nlohmann::json good = vs::PositionToJson(p);
  JOYSTICK_POSITION_V2 read;
  ASSERT_TRUE(vs::ReadPosition(sim.path(), 1, read));
  // Each case takes the good JSON of a written position and spoils one field with a value past its
  // range, a negative or a string; each must make the read fail.
  for (const auto& [field, value] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"bDevice", 300}, {"wAxisX", 1e300}, {"wAxisY", 2147483648.0}, {"lButtons", -1}, {"bHats", "x"}}) {
    SCOPED_TRACE(field);
    nlohmann::json bad = good;
    bad[field] = value;
    Put("position-1.json", bad.dump());
    EXPECT_FALSE(vs::ReadPosition(sim.path(), 1, read));
  }

  // A run line with fields of other types is passed over, the others are read.
  Put("runs.jsonl", "{\"folder\":\"/a\",\"args\":[\"vJoyConfig\"]}\n{\"folder\":5,\"args\":[]}\n"
                    "{\"folder\":\"/b\",\"args\":[1]}\n{\"folder\":\"/c\",\"args\":[\"vJoyConfig\",\"-r\"]}\n");
  // The second line has a numeric folder and the third a numeric argument, so only the first and
  // fourth lines are read.
  std::vector<vs::ToolRun> runs = vs::ReadToolRuns(sim.path());
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].folder, "/a");
  EXPECT_EQ(runs[1].args, (std::vector<std::string>{"vJoyConfig", "-r"}));
}

}  // namespace
}  // namespace vorn
