// vorn-devsim --linux runs a program against a scenario's devices through the Linux backends.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "Testbed.h"

namespace vorn::testing {
namespace {

TEST(DevsimLinuxTest, ProbeListsTheScenarioDevicesThenTheirRemoval) {
  if (!testbed::Available()) GTEST_SKIP() << "needs umockdev-wrapper (the test runs under it from CTest)";
  const char* bin = std::getenv("VORN_BIN");
  const char* scenarios = std::getenv("VORN_SCENARIOS");
  ASSERT_TRUE(bin && scenarios);
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("vorn-devsim-linux-" + std::to_string(getpid()));
  fs::remove_all(dir);
  const std::string devsim = std::string(bin) + "/vorn-devsim";
  const std::string command = devsim + " --linux --dir " + dir.string() + " --scenario " + scenarios +
                              "/demo.json -- " + bin + "/vornhid-probe --seconds 6";
  const std::string stick = "\\\\?\\hid#vid_1a2b&pid_0101&mi_00#1&2&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  unsetenv("VORN_SIM");
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  // Once the stick's parts are known, it is unplugged.
  std::vector<nlohmann::json> events;
  bool parts = false, removed = false;
  char line[65536];
  while (std::fgets(line, sizeof line, out)) {
    nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
    events.push_back(e);
    if (!e.is_object()) continue;
    if (!parts && e.value("event", "") == "parts" && e["map"].contains(stick) && e["map"][stick].size() == 2) {
      parts = true;
      std::string ctl = devsim + " ctl --dir " + dir.string() + " '{\"cmd\":\"unplug\",\"device\":\"stick\"}' >/dev/null";
      EXPECT_EQ(std::system(ctl.c_str()), 0);
    }
    if (parts && e.value("event", "") == "devices" && !e["map"].contains(stick) && e["map"].size() == 1) removed = true;
  }
  EXPECT_EQ(pclose(out), 0);
  fs::remove_all(dir);

  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events[0].value("event", ""), "devices");
  ASSERT_TRUE(events[0]["map"].contains(stick)) << events[0].dump();
  const auto& d = events[0]["map"][stick];
  EXPECT_EQ(d["vid"], 0x1A2B);
  EXPECT_EQ(d["pid"], 0x0101);
  EXPECT_EQ(d["vendor_name"], "Brantel");
  EXPECT_EQ(d["port_and_hub"], "Port_#0002.Hub_#0001");
  EXPECT_EQ(d["instance_id"], "5&1c2d3e4f&0&2");
  EXPECT_TRUE(parts) << "both parts of the stick, as the simulator answers them";
  EXPECT_TRUE(removed) << "a devices event without the unplugged stick";
}

}  // namespace
}  // namespace vorn::testing
