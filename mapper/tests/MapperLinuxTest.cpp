// mapper through the Linux backends, under vorn-devsim --linux: the stick is a game
// controller on an event node, vJoy device 1 a uinput device of the served /dev/uinput.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CodePage.h"
#include "EventEvaluator.h"
#include "MapLink.h"
#include "MapperLog.h"
#include "PipeTestSupport.h"
#include "StickMappingXml.h"
#include "Testbed.h"
#include "../../vjoy/VirtualDeviceTexts.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// The demo stick as the Linux backends name it (port 2 of hub 1).
constexpr const char* kStick = "\\\\?\\hid#vid_1a2b&pid_0101&mi_00#1&2&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// Stick axis 0 through a "J" curve to vJoy axis X; stick button 1 pulses vJoy button 3.
std::string MappingXml() {
  testing::StickMapping m;
  m.way = "pulse";
  return testing::StickMappingXml(kStick, m);
}

class MapperLinuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testbed::Available()) GTEST_SKIP() << "needs umockdev-wrapper (the test runs under it from CTest)";
    bin_ = std::getenv("VORN_BIN") ? std::getenv("VORN_BIN") : ".";
    char folder[] = "/tmp/vorn-mapper-linux-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    home_ = folder;
    unsetenv("VORN_SIM");
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    dir_ = (home_ / "sim").string();
  }
  void TearDown() override {
    if (!home_.empty()) fs::remove_all(home_);
  }

  // vorn-devsim ctl's answer to one command.
  nlohmann::json Ctl(const std::string& json) {
    const std::string command = bin_ + "/vorn-devsim ctl --dir " + dir_ + " '" + json + "'";
    std::string text;
    if (FILE* out = popen(command.c_str(), "r")) {
      char chunk[65536];
      size_t n;
      while ((n = std::fread(chunk, 1, sizeof chunk, out)) > 0) text.append(chunk, n);
      pclose(out);
    }
    return nlohmann::json::parse(text, nullptr, false);
  }
  // vJoy device 1 as the served /dev/uinput shows it (null while there is none).
  nlohmann::json VJoyOne() {
    nlohmann::json answer = Ctl(R"({"cmd":"uinput"})");
    nlohmann::json found;
    if (answer.is_object() && answer.contains("devices"))
      for (const auto& d : answer["devices"])
        if (d.value("name", "") == "Vorn virtual joystick 1" && d.value("live", false)) found = d;
    return found;
  }

  // vJoy device 1 configured (axes X and Y, 8 buttons) and the mapping file written; the
  // file's path, "" when vJoyConfig failed.
  std::string ConfigureVJoyAndMapping() {
    testing::ChildProcess config("vJoyConfig", {"1", "-a", "X", "Y", "-b", "8"});
    int status = 0;
    if (!config.WaitExit(5000, status) || testing::ExitCode(status) != 0) return "";
    const std::string file = (home_ / "mapping.xml").string();
    std::ofstream(file) << MappingXml();
    return file;
  }
  // mapper run by vorn-devsim --linux on the demo scenario; null without the scenarios.
  std::unique_ptr<testing::ChildProcess> StartMapper() {
    const char* scenarios = std::getenv("VORN_SCENARIOS");
    if (!scenarios) return nullptr;
    return std::make_unique<testing::ChildProcess>(
        "vorn-devsim", std::vector<std::string>{"--linux", "--dir", dir_, "--scenario",
                                                std::string(scenarios) + "/demo.json", "--", bin_ + "/mapper"});
  }

  std::string bin_, dir_;
  fs::path home_;
};

// Where a stick value v puts vJoy's X through the "J" curve of MappingXml.
int32_t OnVJoy(uint32_t v) {
  AxisMap curve;
  curve.curve_type = "J";
  curve.x_pos = 50;
  curve.y_pos = 25;
  return static_cast<int32_t>(*CurveValue(curve, v) * int64_t{32768} / 65535);
}

TEST_F(MapperLinuxTest, AStickMoveAndAButtonPulseReachTheUinputDevice) {
  testing::TempPipeFolder pipes;
  const std::string file = ConfigureVJoyAndMapping();
  ASSERT_FALSE(file.empty());

  MapLink link;
  testing::MapperLog log(link);
  link.StartMapping(file);
  link.Start();
  std::unique_ptr<testing::ChildProcess> running = StartMapper();
  ASSERT_TRUE(running && running->Started());
  testing::ChildProcess& devsim = *running;
  ASSERT_TRUE(testing::WaitFor([&] { return log.Has("2-->Start mapping!"); }, 10000));
  Ctl(R"({"cmd":"axis","device":"stick","index":0,"value":40000})");
  const int32_t expected = OnVJoy(40000);
  ASSERT_LT(expected, 15000);  // the curve bends the value well below the input
  nlohmann::json one;
  ASSERT_TRUE(testing::WaitFor([&] {
    one = VJoyOne();
    return !one.is_null() && one["axes"]["ABS_X"]["value"] == expected;
  }, 5000)) << Ctl(R"({"cmd":"uinput"})").dump() << "\n" << log.All();
  bool written = false;
  for (const auto& frame : one["frames"])
    for (const auto& e : frame) written |= e == "ABS_X " + std::to_string(expected);
  EXPECT_TRUE(written) << "the move is in the event stream";

  // Held on the stick, pressed then released on vJoy one pulse length later.
  Ctl(R"({"cmd":"uinput","clear":true})");
  Ctl(R"({"cmd":"button","device":"stick","index":1,"pressed":true})");
  std::vector<std::string> button;
  EXPECT_TRUE(testing::WaitFor([&] {
    one = VJoyOne();
    button.clear();
    if (one.is_null()) return false;
    for (const auto& frame : one["frames"])
      for (const auto& e : frame)
        if (e.get<std::string>().rfind("BTN_TOP ", 0) == 0) button.push_back(e);
    return button.size() >= 2;
  }, 3000)) << one.dump();
  EXPECT_EQ(button, (std::vector<std::string>{"BTN_TOP 1", "BTN_TOP 0"}));
  EXPECT_TRUE(one["pressed"].empty());

  link.EndMapping();
  int status = 0;
  ASSERT_TRUE(devsim.WaitExit(10000, status));
  EXPECT_EQ(testing::ExitCode(status), 0) << "mapper's own exit status";
  link.Stop();
  EXPECT_TRUE(log.Errors().empty()) << log.All();
}

// A vJoy device whose uinput device cannot be made: mapper logs the output's failure as it
// always has, and after it the step that failed and why.
TEST_F(MapperLinuxTest, AFailedAcquisitionLogsTheStepThatFailedAndWhy) {
  testing::TempPipeFolder pipes;
  const std::string file = ConfigureVJoyAndMapping();
  ASSERT_FALSE(file.empty());

  MapLink link;
  testing::MapperLog log(link);
  link.Start();
  std::unique_ptr<testing::ChildProcess> running = StartMapper();
  ASSERT_TRUE(running && running->Started());
  testing::ChildProcess& devsim = *running;
  // Refused before the mapping starts, so before mapper asks for the device.
  nlohmann::json refused;
  ASSERT_TRUE(testing::WaitFor([&] {
    refused = Ctl(R"({"cmd":"uinput","refuse":"UI_DEV_CREATE","errno":22})");
    return refused.is_object() && refused.contains("devices");
  }, 10000)) << refused.dump();
  link.StartMapping(file);
  const std::string why = std::string("0-->UI_DEV_CREATE: ") + std::strerror(EINVAL) + "->vJoy 1";
  EXPECT_TRUE(testing::WaitFor([&] { return log.Has(why); }, 10000)) << log.All();
  const std::vector<std::string> errors = log.Errors();
  auto at = std::find(errors.begin(), errors.end(), why);
  ASSERT_NE(at, errors.end());
  ASSERT_NE(at, errors.begin());
  EXPECT_EQ(*(at - 1), "0-->" + Utf8ToAnsi(virtual_device_text::kNoAccess) + "->vJoy 1")
      << "the output's own text, just before";
  EXPECT_EQ(log.Count(why), 1) << "said once a run";

  link.EndMapping();
  int status = 0;
  ASSERT_TRUE(devsim.WaitExit(10000, status));
  link.Stop();
}

}  // namespace
}  // namespace vorn
