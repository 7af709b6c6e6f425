// hid_bench: figures of the HID layer against the device simulator.
//   1. ReadFlash round trip (in-process simulator): median and 99th percentile.
//   2. OpenDevices with 1 and with 8 devices.
//   3. CPU use of an idle open with 8 devices, the simulator in its own process.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "Simulator.h"
#include "VornHID.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

nlohmann::json Scenario(int devices) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < devices; ++i) {
    char serial[32];
    std::snprintf(serial, sizeof serial, "%024X", 0x100 + i);
    list.push_back({{"name", "dev" + std::to_string(i)},
                    {"vid", 0x1A2B},
                    {"pid", 0x100 + i},
                    {"instance", "7&" + std::to_string(i) + "&0&0000"},
                    {"parts", {{{"type", 0xBE01}, {"serial", serial}, {"flash", {{"0x160", "01020304"}}}}}},
                    {"controller", {{"axes", 3}, {"buttons", 29}, {"hats", 1}}}});
  }
  return {{"devices", list}};
}

std::string Folder(const char* tag) {
  auto dir = std::filesystem::temp_directory_path() / ("vorn-bench-" + std::to_string(getpid()) + "-" + tag);
  std::filesystem::remove_all(dir);
  return dir.string();
}

bool WaitForParts(VornHID* hid, size_t devices) {
  auto until = Clock::now() + std::chrono::seconds(10);
  std::atomic<size_t> complete{0};
  hid->CB_PartChange([&](const HwPartMap& m) { complete = m.size(); });  // called at once, then at every change
  while (complete < devices && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  hid->CB_PartChange({});  // waits for a call in progress: none runs once this returns
  return complete >= devices;
}

void RoundTrip() {
  std::string dir = Folder("rt");
  vorn::devsim::Simulator sim(dir);
  sim.LoadScenario(Scenario(1));
  sim.Start();
  setenv("VORN_SIM", dir.c_str(), 1);
  VornHID* hid = NewVornHID();
  hid->OpenDevices();
  WaitForParts(hid, 1);
  char serial[32];
  std::snprintf(serial, sizeof serial, "%024X", 0x100);
  std::vector<double> us;
  uint8_t data[4];
  for (int i = 0; i < 3000; ++i) {
    auto t0 = Clock::now();
    if (hid->ReadFlash(serial, 0x160, data) != 0) std::printf("ReadFlash failed\n");
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  std::printf("ReadFlash round trip: median %.1f us, p99 %.1f us, max %.1f us (%zu calls)\n", us[us.size() / 2],
              us[us.size() * 99 / 100], us.back(), us.size());
  hid->CloseDevices();
  sim.Stop();
  std::filesystem::remove_all(dir);
}

void OpenTime(int devices) {
  std::string dir = Folder(("open" + std::to_string(devices)).c_str());
  vorn::devsim::Simulator sim(dir);
  sim.LoadScenario(Scenario(devices));
  sim.Start();
  setenv("VORN_SIM", dir.c_str(), 1);
  VornHID* hid = NewVornHID();
  auto t0 = Clock::now();
  hid->OpenDevices();
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  std::printf("OpenDevices with %d device(s): %.1f ms (%.1f ms above the 100 ms pause per device)\n", devices, ms,
              ms - 100.0 * devices);
  hid->CloseDevices();
  sim.Stop();
  std::filesystem::remove_all(dir);
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void IdleCpu(const char* devsim) {
  std::string dir = Folder("idle");
  std::filesystem::create_directories(dir);
  std::string scenario = dir + "/scenario.json";
  std::ofstream(scenario) << Scenario(8).dump();
  pid_t pid;
  std::string d = dir;
  const char* argv[] = {devsim, "--dir", d.c_str(), "--scenario", scenario.c_str(), nullptr};
  if (posix_spawn(&pid, devsim, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::printf("cannot start %s\n", devsim);
    return;
  }
  while (!std::filesystem::exists(dir + "/devsim.sock")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  setenv("VORN_SIM", dir.c_str(), 1);
  VornHID* hid = NewVornHID();
  hid->OpenDevices();
  WaitForParts(hid, 8);
  long states = 0;
  hid->CB_InputData([&](const std::string&, const DIJOYSTATE2&) { ++states; });
  double c0 = CpuSeconds();
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu = CpuSeconds() - c0;
  long delivered = states;
  hid->CloseDevices();
  std::printf("Idle open, 8 devices: %.1f%% of one core in the VornHID process, %.0f states/s delivered\n",
              100 * cpu / wall, delivered / wall);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  std::string devsim = std::filesystem::path(argv[0]).parent_path() / "vorn-devsim";
  RoundTrip();
  OpenTime(1);
  OpenTime(8);
  IdleCpu(devsim.c_str());
  (void)argc;
  return 0;
}
