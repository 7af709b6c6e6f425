// hidraw_bench (under umockdev-wrapper): the round trip of a ReadFlash request through the
// Linux backend (hidraw nodes of a umockdev testbed, played by the simulator) and through
// the simulated backend, in interleaved rounds; median and 99th percentile of each, and
// their ratio.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "SimTestbed.h"
#include "Simulator.h"
#include "VornHID.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kSerial = "112233445566778899AABBCC";

// Waits for the part; its device's path tells which backend found it.
bool WaitForPart(VornHID* hid, std::string& path) {
  auto until = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until) {
    hid->CB_PartChange([&](const HwPartMap& m) {
      if (!m.empty()) path = m.begin()->first;
    });
    hid->CB_PartChange({});
    if (!path.empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// One round: open, time `count` requests, close. Appends microseconds.
bool Round(VornHID* hid, int count, std::vector<double>& out, std::string& path) {
  path.clear();
  if (hid->OpenDevices() != 0 || !WaitForPart(hid, path)) return false;
  uint8_t data[4];
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    if (hid->ReadFlash(kSerial, 0x160, data) != 0) return false;
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  hid->CloseDevices();
  return true;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 6, perRound = argc > 2 ? std::atoi(argv[2]) : 200;
  auto folder = std::filesystem::temp_directory_path() / ("vorn-hidraw-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  vorn::devsim::Simulator sim(folder.string());
  sim.LoadScenario({{"devices",
                     {{{"name", "stick"},
                       {"location", "Port_#0002.Hub_#0001"},
                       {"parts", {{{"type", 0xBE01}, {"serial", kSerial}, {"flash", {{"0x160", "01020304"}}}}}}}}}});
  sim.Start();
  vorn::testbed::Testbed bed;
  vorn::testbed::SimTestbed devices(sim, bed);
  VornHID* hid = NewVornHID();
  std::vector<double> simulated, linux;
  std::string simPath, linuxPath;
  for (int r = 0; r < rounds; ++r) {
    setenv("VORN_SIM", folder.c_str(), 1);
    if (!Round(hid, perRound, simulated, simPath)) return std::fprintf(stderr, "simulated round failed\n"), 1;
    unsetenv("VORN_SIM");
    if (!Round(hid, perRound, linux, linuxPath)) return std::fprintf(stderr, "linux round failed\n"), 1;
  }
  std::printf("simulated: %s\nLinux:     %s\n", simPath.c_str(), linuxPath.c_str());
  double sm = Percentile(simulated, 0.5), lm = Percentile(linux, 0.5);
  double s99 = Percentile(simulated, 0.99), l99 = Percentile(linux, 0.99);
  std::printf("ReadFlash round trip over %zu requests each (%d interleaved rounds)\n", linux.size(), rounds);
  std::printf("  simulated backend: median %.0f us, p99 %.0f us\n", sm, s99);
  std::printf("  Linux backend:     median %.0f us, p99 %.0f us\n", lm, l99);
  std::printf("  ratio Linux/simulated: median %.2f, p99 %.2f\n", lm / sm, l99 / s99);
  sim.Stop();
  std::filesystem::remove_all(folder);
  return 0;
}
