// vorn-devsim --linux runs a program against a scenario's devices through the Linux backends.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "Testbed.h"
#include "TimeLimit.h"

namespace vorn::testing {
namespace {

void Ctl(const std::string& dir, const std::string& json) {
  const std::string command =
      std::string(std::getenv("VORN_BIN")) + "/vorn-devsim ctl --dir " + dir + " '" + json + "' >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << json;
}

// Runs a program under vorn-devsim --linux with the demo scenario and hands each line it
// prints to onLine (with the simulator's folder for ctl) until onLine has seen what it waits
// for: the run is then stopped (SIGTERM, which the simulator passes on to the program), so
// the program's own time is only a ceiling. The exit status: 128 + SIGTERM once stopped.
int RunUnderDevsim(const std::string& program,
                   const std::function<bool(const std::string& dir, const nlohmann::json&)>& onLine) {
  const char* bin = std::getenv("VORN_BIN");
  const char* scenarios = std::getenv("VORN_SCENARIOS");
  if (!bin || !scenarios) return -1;
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("vorn-devsim-linux-" + std::to_string(getpid()));
  fs::remove_all(dir);
  const int seconds = LimitMs(60000) / 1000;
  // The shell tells its pid, then becomes the simulator.
  const std::string command = "echo $$; exec " + std::string(bin) + "/vorn-devsim --linux --dir " + dir.string() +
                              " --scenario " + scenarios + "/demo.json -- " + bin + "/" + program + " --seconds " +
                              std::to_string(seconds);
  unsetenv("VORN_SIM");
  FILE* out = popen(command.c_str(), "r");
  if (!out) return -1;
  char line[65536];
  pid_t devsim = 0;
  if (std::fgets(line, sizeof line, out)) devsim = static_cast<pid_t>(std::atoi(line));
  bool stopped = false;
  while (std::fgets(line, sizeof line, out)) {
    if (!stopped && onLine(dir.string(), nlohmann::json::parse(line, nullptr, false)) && devsim > 0) {
      stopped = true;
      kill(devsim, SIGTERM);
    }
  }
  int status = pclose(out);
  fs::remove_all(dir);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DevsimLinuxTest, ProbeListsTheScenarioDevicesThenTheirRemoval) {
  if (!testbed::Available()) GTEST_SKIP() << "needs umockdev-wrapper (the test runs under it from CTest)";
  const std::string stick = "\\\\?\\hid#vid_1a2b&pid_0101&mi_00#1&2&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  const std::string throttle = "\\\\?\\hid#vid_1a2b&pid_0102&mi_00#1&3&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  // Once the stick's parts are known, it is unplugged; the run ends with the devices after it.
  std::vector<nlohmann::json> events;
  bool parts = false;
  nlohmann::json lastDevices;
  int status = RunUnderDevsim("vornhid-probe", [&](const std::string& dir, const nlohmann::json& e) {
    events.push_back(e);
    if (!e.is_object()) return false;
    if (!parts && e.value("event", "") == "parts" && e["map"].contains(stick) && e["map"][stick].size() == 2) {
      parts = true;
      Ctl(dir, R"({"cmd":"unplug","device":"stick"})");
    }
    if (e.value("event", "") == "devices") lastDevices = e["map"];
    return parts && e.value("event", "") == "devices" && !lastDevices.contains(stick);
  });
  EXPECT_EQ(status, 128 + SIGTERM) << "stopped once the unplug was seen";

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
  // Its controller goes with it: nothing brings the stick's record back.
  EXPECT_TRUE(!lastDevices.contains(stick) && lastDevices.contains(throttle)) << lastDevices.dump();
}

// The scenario's controllers reach the device layer as event nodes: each under its HID
// device's path, with its objects, and its moves as the simulated reader would deliver them.
// A controller that is no HID device comes and goes as the simulator plugs it.
TEST(DevsimLinuxTest, ProbeShowsTheScenarioControllersAndTheirMoves) {
  if (!testbed::Available()) GTEST_SKIP() << "needs umockdev-wrapper (the test runs under it from CTest)";
  const std::string stick = "\\\\?\\hid#vid_1a2b&pid_0101&mi_00#1&2&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  const std::string throttle = "\\\\?\\hid#vid_1a2b&pid_0102&mi_00#1&3&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  const std::string pedals = "\\\\?\\hid#vid_0f0e&pid_0001#1&4&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  nlohmann::json devices;  // the last devices event
  std::map<std::string, nlohmann::json> first, last;  // input states by path
  bool moved = false, padPressed = false, padGone = false;
  std::string pad;  // its path
  std::map<std::string, nlohmann::json> records;  // every record seen, by path
  // The moves, as the probe shows them in the end.
  auto moves = [&] {
    return last[stick]["axes"][0] == 40000 && last[stick]["buttons"] == nlohmann::json::array({20}) &&
           last[stick]["pov"][0] == 9000 && last[throttle]["sliders"][1] == 10000 &&
           last[throttle]["buttons"] == nlohmann::json::array({56}) && last[pedals]["axes"][1] == 65535;
  };
  // The run ends once the pad is gone again and every move has arrived.
  auto seen = [&] { return padGone && !devices.contains(pad) && moves(); };
  // The pad goes once its press and a device map with it have been seen: its first input
  // may come before the map that the arrival's scan gives, and an unplug then would drop it
  // before any map held it.
  auto unplugPad = [&](const std::string& dir) {
    if (padPressed && !padGone && records.count(pad)) {
      padGone = true;
      Ctl(dir, R"({"cmd":"unplug","device":"pad"})");
    }
  };
  int status = RunUnderDevsim("vornhid-probe --input", [&](const std::string& dir, const nlohmann::json& e) {
    if (!e.is_object()) return false;
    if (e.value("event", "") == "devices") {
      devices = e["map"];
      for (const auto& [path, record] : devices.items()) records[path] = record;
      unplugPad(dir);
    }
    if (e.value("event", "") != "input") return seen();
    const std::string path = e.value("path", "");
    if (!first.count(path)) first[path] = e;
    last[path] = e;
    if (!moved && first.count(stick) && first.count(throttle) && first.count(pedals)) {
      moved = true;
      Ctl(dir, R"({"cmd":"axis","device":"stick","index":0,"value":40000})");
      Ctl(dir, R"({"cmd":"button","device":"stick","index":20,"pressed":true})");
      Ctl(dir, R"({"cmd":"hat","device":"stick","index":0,"value":9000})");
      Ctl(dir, R"({"cmd":"axis","device":"throttle","index":6,"value":10000})");  // its first slider, a dial
      Ctl(dir, R"({"cmd":"button","device":"throttle","index":56,"pressed":true})");
      Ctl(dir, R"({"cmd":"axis","device":"pedals","index":1,"value":1023})");
      Ctl(dir, R"({"cmd":"plug","add":{"name":"pad","hid":false,"manufacturer":"Other Maker","vid":"0x045E",)"
               R"("pid":"0x028E","product":"Game Pad","controller":{"axes":2,"buttons":4,"hats":1}}})");
    }
    if (moved && pad.empty() && path != stick && path != throttle && path != pedals) {
      pad = path;
      Ctl(dir, R"({"cmd":"button","device":"pad","index":3,"pressed":true})");
    }
    if (!pad.empty() && path == pad && e["buttons"] == nlohmann::json::array({3})) padPressed = true;
    unplugPad(dir);
    return seen();
  });
  EXPECT_TRUE(padGone) << "the pad's press: " << (pad.empty() ? "no pad" : last[pad].dump());
  ASSERT_TRUE(records.count(pad));
  EXPECT_EQ(records[pad]["vid"], 0x045E) << records[pad].dump();
  EXPECT_EQ(records[pad]["axis_number"], 2);
  EXPECT_FALSE(devices.contains(pad)) << "unplugged";
  EXPECT_EQ(status, 128 + SIGTERM) << "stopped once everything was seen";
  ASSERT_TRUE(moved) << "a first state of each controller";
  for (const auto& [path, axes, buttons, hats] :
       {std::tuple{stick, 3, 29, 1}, std::tuple{throttle, 5, 57, 0}, std::tuple{pedals, 3, 0, 0}}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(devices.contains(path)) << devices.dump();
    EXPECT_EQ(devices[path]["axis_number"], axes);
    EXPECT_EQ(devices[path]["button_number"], buttons);
    EXPECT_EQ(devices[path]["cap_number"], hats);
  }
  EXPECT_EQ(devices[stick]["vendor_name"], "Brantel") << "the controller and the HID device share one record";
  EXPECT_EQ(devices[pedals]["vid"], 0x0F0E);
  // Centred axes, released buttons, centred hats at first.
  EXPECT_EQ(first[stick]["axes"][0], 32767);
  EXPECT_EQ(first[stick]["pov"][0], 0xFFFFFFFFu);
  EXPECT_TRUE(first[stick]["buttons"].empty());
  EXPECT_EQ(last[stick]["axes"][0], 40000);
  EXPECT_EQ(last[stick]["buttons"], nlohmann::json::array({20}));
  EXPECT_EQ(last[stick]["pov"][0], 9000);
  EXPECT_EQ(last[throttle]["sliders"][1], 10000) << "a dial first is delivered second";
  EXPECT_EQ(last[throttle]["buttons"], nlohmann::json::array({56}));
  EXPECT_EQ(last[pedals]["axes"][1], 65535) << "the pedals' range 0..1023";
}

}  // namespace
}  // namespace vorn::testing
