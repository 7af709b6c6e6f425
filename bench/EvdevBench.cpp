// evdev_bench [--seconds S] [--rounds N] [--before DIR] (under umockdev-wrapper): the CPU of
// a process that only opens the devices (hid_idle) with 8 game controllers, on the evdev
// backend (event nodes of a umockdev testbed, played from this process) and on the simulated
// one, nothing moving and then all 8 moving at 1 kHz, in interleaved rounds; with --before,
// the hid_idle of another build (DIR: its bin folder) in the same rounds. Beside it, the
// readers to measure it against on the same nodes: the cheapest there can be (8 threads, one
// a node, or one thread for all 8, each polling and reading every 1 ms: what the testbed's
// nodes cost to read at all; umockdev's preload hands every read of a served node to this
// process and back), SDL's reader as games use it (sdl_reader, polling every 1 ms and waiting
// for events; where it was built), and what 1 and 8 threads cost that only sleep to 1 ms
// deadlines, the floor of a 1 ms input cycle. This process's own work (the testbed, the
// simulator, the senders) is not counted.
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Controllers.h"
#include "CpuUse.h"
#include "Simulator.h"
#include "Testbed.h"

namespace {

namespace fs = std::filesystem;
using Child = vorn::testing::ChildProcess;
using vorn::bench::IdleCpu;
using vorn::bench::SleepToDeadlines;
using vorn::testbed::Event;

constexpr int kControllers = 8;

input_absinfo Range(int32_t minimum, int32_t maximum) {
  input_absinfo a{};
  a.minimum = minimum;
  a.maximum = maximum;
  return a;
}

// A HOTAS-like controller: 8 axes, a hat, 32 buttons.
vorn::testbed::ControllerProfile Hotas(int i) {
  vorn::testbed::ControllerProfile p;
  p.name = "Bench controller " + std::to_string(i);
  p.id = {BUS_USB, 0x0F0E, static_cast<uint16_t>(0x100 + i), 1};
  for (uint16_t code : {ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ, ABS_THROTTLE, ABS_RUDDER})
    p.axes[code] = Range(-32768, 32767);
  p.axes[ABS_HAT0X] = Range(-1, 1);
  p.axes[ABS_HAT0Y] = Range(-1, 1);
  for (uint16_t k = BTN_TRIGGER; k <= BTN_DEAD; ++k) p.keys.push_back(k);
  for (uint16_t k = BTN_TRIGGER_HAPPY1; k < BTN_TRIGGER_HAPPY1 + 16; ++k) p.keys.push_back(k);
  return p;
}

// Runs move(controller, n) for every controller on a thread of its own, each to 1 ms
// deadlines, while the child's CPU is measured; returns the moves per second and
// controller that were made.
double Moving(Child& child, double seconds, double& cpu, const std::function<bool(int, int)>& move) {
  std::atomic<bool> stop{false};
  std::atomic<long> moves{0};
  std::vector<std::thread> senders;
  for (int c = 0; c < kControllers; ++c)
    senders.emplace_back([&, c] {
      timespec next{};
      clock_gettime(CLOCK_MONOTONIC, &next);
      for (int n = 0; !stop; ++n) {
        if (move(c, n)) moves++;
        next.tv_nsec += 1000000;
        if (next.tv_nsec >= 1000000000) {
          next.tv_nsec -= 1000000000;
          next.tv_sec++;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long m0 = moves;
  const auto t0 = vorn::bench::Steady::now();
  cpu = IdleCpu(child, seconds);
  const double rate = static_cast<double>(moves - m0) / (vorn::bench::MsSince(t0) / 1000) / kControllers;
  stop = true;
  for (auto& t : senders) t.join();
  return rate;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Figures {
  std::vector<double> idle, moving, rate;
};

// The cheapest reader of the nodes there can be, as a baseline: threads that wake to 1 ms
// deadlines, poll their nodes and read what is there, and do nothing with it; one thread a
// node, or one for all.
int Reader(bool oneThread, const std::vector<std::string>& nodes) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any thread starts
  std::atomic<bool> done{false};
  std::vector<int> fds;
  for (const auto& node : nodes) {
    int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::fprintf(stderr, "evdev_bench: open %s: %s\n", node.c_str(), std::strerror(errno)), 1;
    fds.push_back(fd);
  }
  auto read = [&done](std::vector<int> mine) {
    std::vector<pollfd> p;
    for (int fd : mine) p.push_back({fd, POLLIN, 0});
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    input_event events[64];
    while (!done) {
      if (::poll(p.data(), p.size(), 0) > 0)
        for (pollfd& q : p)
          if (q.revents & POLLIN) (void)!::read(q.fd, events, sizeof events);
      next.tv_nsec += 1000000;
      if (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        next.tv_sec++;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
  };
  std::vector<std::thread> threads;
  if (oneThread) threads.emplace_back(read, fds);
  else
    for (int fd : fds) threads.emplace_back(read, std::vector<int>{fd});
  int signal = 0;
  sigwait(&stop, &signal);
  done = true;
  for (auto& t : threads) t.join();
  for (int fd : fds) ::close(fd);
  return 0;
}

// Threads that only sleep to 1 ms deadlines, until SIGTERM: the floor of a 1 ms cycle, in a
// process of its own like the readers measured beside it.
int Sleepers(int count) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back([&done] { SleepToDeadlines(done); });
  int signal = 0;
  sigwait(&stop, &signal);
  done = true;
  for (auto& t : threads) t.join();
  return 0;
}

std::string Range3(const std::vector<double>& v) {
  if (v.empty()) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f/%.2f/%.2f", *std::min_element(v.begin(), v.end()), Median(v),
                *std::max_element(v.begin(), v.end()));
  return text;
}

// Ratios a/b of the rounds, each round with its own, as min/median/max.
std::string Ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (b[i] > 0) r.push_back(a[i] / b[i]);
  return Range3(r);
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc > 2 && std::string(argv[1]) == "--sleepers") return Sleepers(std::atoi(argv[2]));
  if (argc > 1 && (std::string(argv[1]) == "--reader" || std::string(argv[1]) == "--reader-one"))
    return Reader(std::string(argv[1]) == "--reader-one", std::vector<std::string>(argv + 2, argv + argc));
  double seconds = 4;
  int rounds = 3;
  std::string before;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else if (a == "--before" && i + 1 < argc) before = fs::canonical(argv[++i]).string();
    else return std::fprintf(stderr, "usage: evdev_bench [--seconds S] [--rounds N] [--before DIR]\n"), 2;
  }
  if (!vorn::testbed::Available()) return std::fprintf(stderr, "evdev_bench: run it under umockdev-wrapper\n"), 2;
  const std::string self = fs::canonical("/proc/self/exe").parent_path().string();
  unsetenv("VORN_SIM");

  vorn::testbed::Testbed bed;
  vorn::testbed::Controllers pads(bed);
  std::vector<std::string> nodes;
  for (int i = 0; i < kControllers; ++i) nodes.push_back(pads.Plug(Hotas(i)).devnode);

  const fs::path folder = fs::temp_directory_path() / ("vorn-evdev-bench-" + std::to_string(getpid()));
  fs::remove_all(folder);
  struct Remove {
    const fs::path& folder;
    ~Remove() { fs::remove_all(folder); }
  } remove{folder};
  nlohmann::json devices = nlohmann::json::array();
  std::vector<std::string> names;
  for (int i = 0; i < kControllers; ++i) names.push_back(std::to_string(i).insert(0, "c"));
  for (int i = 0; i < kControllers; ++i)
    devices.push_back({{"name", names[i]}, {"manufacturer", "Other Maker"}, {"vid", 0x0F0E},
                       {"pid", 0x100 + i}, {"interface", -1}, {"instance", "6&" + std::to_string(i) + "&0&0000"},
                       {"hid", false}, {"controller", {{"axes", 8}, {"buttons", 32}, {"hats", 1}, {"range", {-32768, 32767}}}}});
  vorn::devsim::Simulator sim(folder.string());
  sim.LoadScenario({{"devices", devices}});
  sim.Start();

  auto value = [](int n) { return n % 2 ? 20000 : -20000; };
  // A reader of the event nodes, still and then moving.
  auto onNodes = [&](Child& child, Figures& f) {
    // Two frames each: the second goes only once the first was read, so every controller
    // is open and polled by then.
    for (const auto& node : nodes)
      for (int k = 0; k < 2; ++k)
        if (!pads.Send(node, {}, 10000)) throw std::runtime_error(node + " is not read");
    f.idle.push_back(IdleCpu(child, seconds));
    double cpu = 0;
    f.rate.push_back(Moving(child, seconds, cpu, [&](int c, int n) {
      return pads.Send(nodes[c], {Event(EV_ABS, ABS_X, value(n)), Event(EV_ABS, ABS_Y, -value(n))}, 50);
    }));
    f.moving.push_back(cpu);
  };
  // hid_idle on the simulated backend.
  auto onSimulator = [&](Child& child, Figures& f) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // opened by then
    f.idle.push_back(IdleCpu(child, seconds));
    double cpu = 0;
    f.rate.push_back(Moving(child, seconds, cpu, [&](int c, int n) {
      return sim.Control({{"cmd", "axis"}, {"device", names[c]}, {"index", 0}, {"value", value(n)}}).value("ok", false);
    }));
    f.moving.push_back(cpu);
  };
  struct Subject {
    std::string what;
    std::string program;
    std::vector<std::string> args, env;
    bool simulated = false;
    Figures f;
  };
  std::vector<Subject> subjects;
  auto add = [&](std::string what, std::string program, std::vector<std::string> args, std::vector<std::string> env,
                 bool simulated = false) {
    Subject s;
    s.what = std::move(what);
    s.program = std::move(program);
    s.args = std::move(args);
    s.env = std::move(env);
    s.simulated = simulated;
    subjects.push_back(std::move(s));
  };
  const std::string simEnv = "VORN_SIM=" + folder.string();
  add("hid_idle, evdev backend", self + "/hid_idle", {}, {});
  if (!before.empty()) add("hid_idle before, evdev backend", before + "/hid_idle", {}, {});
  add("hid_idle, simulated backend", self + "/hid_idle", {}, {simEnv}, true);
  if (!before.empty()) add("hid_idle before, simulated backend", before + "/hid_idle", {}, {simEnv}, true);
  std::vector<std::string> readerArgs{"--reader"};
  readerArgs.insert(readerArgs.end(), nodes.begin(), nodes.end());
  add("8 bare threads reading the nodes", self + "/evdev_bench", readerArgs, {});
  readerArgs[0] = "--reader-one";
  add("1 bare thread reading all 8 nodes", self + "/evdev_bench", readerArgs, {});
  if (fs::exists(self + "/sdl_reader")) {
    add("SDL, SDL_JoystickUpdate every 1 ms", self + "/sdl_reader", {"poll"}, {});
    add("SDL, waiting for events", self + "/sdl_reader", {"wait"}, {});
  } else {
    std::printf("no sdl_reader beside evdev_bench (libsdl2-dev was not installed): SDL left out\n");
  }
  std::vector<double> sleeper, sleepers;
  for (int r = 0; r < rounds; ++r) {
    std::printf("round %d:", r + 1);
    for (Subject& s : subjects) {
      Child child(s.program, s.args, s.env);
      if (s.simulated) onSimulator(child, s.f);
      else onNodes(child, s.f);
      std::printf(" %s %.2f%%/%.2f%% (%.0f/s);", s.what.c_str(), s.f.idle.back(), s.f.moving.back(), s.f.rate.back());
      std::fflush(stdout);
    }
    for (int count : {1, kControllers}) {
      Child child(self + "/evdev_bench", {"--sleepers", std::to_string(count)}, {});
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      (count == 1 ? sleeper : sleepers).push_back(IdleCpu(child, seconds));
    }
    std::printf(" sleeping threads 1: %.2f%%, %d: %.2f%%\n", sleeper.back(), kControllers, sleepers.back());
    std::fflush(stdout);
  }
  std::printf("%d controllers, share of one core, min/median/max of %d rounds of %.0f s:\n", kControllers, rounds,
              seconds);
  for (const Subject& s : subjects)
    std::printf("  %-38s still %s%%, moving %s%% at %s frames/s per controller\n", s.what.c_str(),
                Range3(s.f.idle).c_str(), Range3(s.f.moving).c_str(), Range3(s.f.rate).c_str());
  std::printf("  %-38s %s%%\n", "1 thread that only sleeps to 1 ms:", Range3(sleeper).c_str());
  std::printf("  %-38s %s%%\n", (std::to_string(kControllers) + " threads that only sleep to 1 ms:").c_str(),
              Range3(sleepers).c_str());
  std::printf("ratios, round by round (min/median/max):\n");
  auto against = [&](const Subject& x, const Subject& y) {
    std::printf("  %s / %s: still %s, moving %s\n", x.what.c_str(), y.what.c_str(), Ratios(x.f.idle, y.f.idle).c_str(),
                Ratios(x.f.moving, y.f.moving).c_str());
  };
  for (const Subject& x : subjects) {
    if (x.what.find("before") != std::string::npos) continue;
    if (x.program == self + "/hid_idle")
      std::printf("  %s / 1 sleeping thread: still %s\n", x.what.c_str(), Ratios(x.f.idle, sleeper).c_str());
    for (const Subject& y : subjects)
      if (&x != &y && x.program == self + "/hid_idle" && x.simulated == y.simulated &&
          !(y.program == self + "/hid_idle"))
        against(x, y);
  }
  sim.Stop();
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "evdev_bench: %s\n", e.what());
  return 1;
}
