// hid_storm_bench [--seconds S] [--rounds N] [--rate R] [--pads LIST] [--before DIR] [--after DIR]: how many
// input callbacks a game controller that is never unplugged gets while the other controllers
// are unplugged and plugged again, against the same pad with nothing else plugged. Each figure
// comes from a process of its own, against the simulator in that process; with --before DIR
// the same figures are taken of the libraries in DIR (another build's bin folder) in the same
// rounds, in turns, and the ratios of the two builds are printed; --after DIR takes this
// build's figures with the libraries of DIR (a sanitizer build's, with its runtime preloaded).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Simulator.h"
#include "VornHID.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A device of the maker with a part and a game controller, as the sticks and throttles are.
nlohmann::json Pad(int i) {
  char serial[32];
  std::snprintf(serial, sizeof serial, "%024X", 0x100 + i);
  return {{"name", "pad" + std::to_string(i)},
          {"manufacturer", "Brantel"},
          {"vid", 0x1A2B},
          {"pid", 0x100 + i},
          {"instance", "7&" + std::to_string(i) + "&0&0000"},
          {"usb_instance", "5&abc&0&" + std::to_string(i)},
          {"location", "Port_#" + std::to_string(1000 + i).substr(0, 4) + ".Hub_#0001"},
          {"parts", {{{"type", 0xBE01}, {"serial", serial}}}},
          {"controller", {{"axes", 3}, {"buttons", 12}, {"hats", 1}}}};
}

struct Figures {
  double quiet = 0, storm = 0;  // the still pad's callbacks per second
  double replugs = 0;           // the others' replugs per second during the storm
  double changes = 0;           // device-change events per second during the storm
};

// One measurement in this process: pad0 stays, pads 1 to pads-1 are replugged in turn at
// `rate` replugs a second.
Figures Measure(int pads, double seconds, double rate) {
  const auto dir = std::filesystem::temp_directory_path() / ("vorn-storm-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  nlohmann::json scenario = nlohmann::json::array();
  for (int i = 0; i < pads; ++i) scenario.push_back(Pad(i));
  vorn::devsim::Simulator sim(dir.string());
  sim.LoadScenario({{"devices", scenario}});
  sim.Start();
  setenv("VORN_SIM", dir.c_str(), 1);
  std::string still;
  const nlohmann::json list = sim.Control({{"cmd", "list"}});
  for (const auto& d : list["devices"])
    if (d["name"] == "pad0") still = d["path"];
  auto plug = [&](int i, bool in) {
    sim.Control({{"cmd", in ? "plug" : "unplug"}, {"device", "pad" + std::to_string(i)}});
  };
  for (int i = 1; i < pads; ++i) plug(i, false);

  VornHID* hid = NewVornHID();
  hid->OpenDevices();
  std::atomic<long> calls{0};
  hid->CB_InputData([&](const std::string& path, const DIJOYSTATE2&) {
    if (path == still) calls++;
  });
  auto count = [&](double s) {
    const long from = calls;
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
    return (calls - from) / std::chrono::duration<double>(Clock::now() - t0).count();
  };
  Figures f;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  f.quiet = count(seconds);

  // Everything plugged, then the storm: one pad out and the one before it back in, each tick.
  std::atomic<size_t> devices{0}, changes{0};
  hid->CB_DeviceChange([&](const HwDeviceMap& m) {
    devices = m.size();
    changes++;
  });
  for (int i = 1; i < pads; ++i) plug(i, true);
  // Every plug taken in first: each takes the library a pause of its own.
  const auto settled = Clock::now() + std::chrono::seconds(60);
  while (devices < static_cast<size_t>(pads) && Clock::now() < settled)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::atomic<bool> storming{true};
  std::atomic<long> replugs{0};
  std::thread storm([&] {
    const auto tick = std::chrono::duration<double>(1.0 / rate);
    auto next = Clock::now();
    for (int k = 0; storming; ++k) {
      const int out = 1 + k % (pads - 1);
      plug(out, false);
      plug(out, true);
      replugs++;
      next += std::chrono::duration_cast<Clock::duration>(tick);
      std::this_thread::sleep_until(next);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long r0 = replugs;
  const size_t c0 = changes;
  const auto t0 = Clock::now();
  f.storm = count(seconds);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  f.replugs = (replugs - r0) / wall;
  f.changes = (changes - c0) / wall;
  storming = false;
  storm.join();

  hid->CB_InputData({});
  hid->CB_DeviceChange({});
  hid->CloseDevices();
  sim.Stop();
  std::filesystem::remove_all(dir);
  return f;
}

// Runs this program's --measure in a process of its own, with the libraries of libDir
// (empty: its own), and reads its figures.
bool MeasureApart(const std::string& self, const std::string& libDir, int pads, double seconds, double rate,
                  Figures& f) {
  const std::string out = std::filesystem::temp_directory_path() / ("vorn-storm-out-" + std::to_string(getpid()));
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) env.push_back(*e);
  if (!libDir.empty()) env.push_back("LD_LIBRARY_PATH=" + libDir);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string p = std::to_string(pads), s = std::to_string(seconds), r = std::to_string(rate);
  const char* argv[] = {self.c_str(), "--measure", p.c_str(), s.c_str(), r.c_str(), out.c_str(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, const_cast<char**>(argv), envp.data()) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  FILE* in = std::fopen(out.c_str(), "r");
  if (!in) return false;
  const bool read = std::fscanf(in, "%lf %lf %lf %lf", &f.quiet, &f.storm, &f.replugs, &f.changes) == 4;
  std::fclose(in);
  std::filesystem::remove(out);
  return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--measure") == 0) {
    Figures f = Measure(std::atoi(argv[2]), std::atof(argv[3]), std::atof(argv[4]));
    FILE* out = std::fopen(argv[5], "w");
    if (!out) return 1;
    std::fprintf(out, "%f %f %f %f\n", f.quiet, f.storm, f.replugs, f.changes);
    std::fclose(out);
    return 0;
  }
  double seconds = 5, rate = 88;
  int rounds = 3;
  std::vector<int> padCounts = {8, 40};
  std::string before, after;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--seconds") seconds = std::atof(value.c_str());
    else if (option == "--rounds") rounds = std::atoi(value.c_str());
    else if (option == "--rate") rate = std::atof(value.c_str());
    else if (option == "--before") before = value;
    else if (option == "--after") after = value;
    else if (option == "--pads") {
      padCounts.clear();
      std::stringstream list(value);
      for (std::string n; std::getline(list, n, ',');) padCounts.push_back(std::atoi(n.c_str()));
    } else {
      std::fprintf(stderr,
                   "usage: %s [--seconds S] [--rounds N] [--rate R] [--pads LIST] [--before DIR] [--after DIR]\n",
                   argv[0]);
      return 2;
    }
  }
  const std::string self = std::filesystem::canonical("/proc/self/exe");
  std::vector<std::pair<std::string, std::string>> builds = {
      {after.empty() ? "this build" : "this build (" + after + ")", after}};
  if (!before.empty()) builds.push_back({"before (" + before + ")", before});
  for (int pads : padCounts) {
    std::map<std::string, std::vector<double>> quiet, storm, kept, replugs;
    for (int round = 0; round < rounds; ++round) {
      for (const auto& [name, dir] : builds) {
        Figures f;
        if (!MeasureApart(self, dir, pads, seconds, rate, f)) {
          std::fprintf(stderr, "the measurement of %s failed\n", name.c_str());
          return 1;
        }
        std::printf("  %d pads, round %d, %s: %.0f callbacks/s alone, %.0f in the storm (%.0f replugs/s): %.1f%%\n",
                    pads, round + 1, name.c_str(), f.quiet, f.storm, f.replugs, 100 * f.storm / f.quiet);
        std::fflush(stdout);
        quiet[name].push_back(f.quiet);
        storm[name].push_back(f.storm);
        kept[name].push_back(f.storm / f.quiet);
        replugs[name].push_back(f.replugs);
      }
    }
    for (const auto& [name, dir] : builds)
      std::printf("%d pads, %s: median %.0f callbacks/s alone, %.0f in the storm of %.0f replugs/s: keeps %.1f%%\n",
                  pads, name.c_str(), Median(quiet[name]), Median(storm[name]), Median(replugs[name]),
                  100 * Median(kept[name]));
    if (builds.size() == 2) {
      const std::string& a = builds[0].first;
      const std::string& b = builds[1].first;
      std::printf("%d pads: in the storm this build delivers %.2f times as many callbacks as before\n", pads,
                  Median(storm[a]) / Median(storm[b]));
    }
  }
  return 0;
}
