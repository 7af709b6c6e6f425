// evdev_bench [--seconds S] [--rounds N] (under umockdev-wrapper): the CPU of a process that
// only opens the devices (hid_idle) with 8 game controllers, on the evdev backend (event nodes
// of a umockdev testbed, played from this process) and on the simulated one, nothing moving
// and then all 8 moving at 1 kHz, in interleaved rounds. Beside it, two baselines: the
// cheapest reader of the same nodes (a thread per node that polls and reads every 1 ms: what
// the testbed's nodes cost to read at all; umockdev's preload hands every read of a served
// node to this process and back), and what 8 threads cost that only sleep to 1 ms
// deadlines, the floor of the device layer's 1 ms input cycle. This process's own work (the
// testbed, the simulator, the senders) is not counted.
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

#include "ChildProcess.h"
#include "Controllers.h"
#include "Simulator.h"
#include "Testbed.h"

namespace {

namespace fs = std::filesystem;
using vorn::bench::Child;
using vorn::bench::IdleCpu;
using vorn::bench::SleepersCpu;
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

// The cheapest reader of the nodes there can be, as a baseline: a thread per node that wakes
// to 1 ms deadlines, polls and reads what is there, and does nothing with it.
int Reader(const std::vector<std::string>& nodes) {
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
  std::vector<std::thread> threads;
  for (int fd : fds)
    threads.emplace_back([fd, &done] {
      timespec next{};
      clock_gettime(CLOCK_MONOTONIC, &next);
      input_event events[64];
      while (!done) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) (void)!::read(fd, events, sizeof events);
        next.tv_nsec += 1000000;
        if (next.tv_nsec >= 1000000000) {
          next.tv_nsec -= 1000000000;
          next.tv_sec++;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      }
    });
  int signal = 0;
  sigwait(&stop, &signal);
  done = true;
  for (auto& t : threads) t.join();
  for (int fd : fds) ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc > 1 && std::string(argv[1]) == "--reader") return Reader(std::vector<std::string>(argv + 2, argv + argc));
  double seconds = 4;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else return std::fprintf(stderr, "usage: evdev_bench [--seconds S] [--rounds N]\n"), 2;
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
  // The readers of the event nodes: hid_idle on the evdev backend, and the baseline.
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
  Figures evdev, simulated, reader;
  for (int r = 0; r < rounds; ++r) {
    {
      Child idle(self + "/hid_idle", {}, {});
      onNodes(idle, evdev);
    }
    {
      std::vector<std::string> args{"--reader"};
      args.insert(args.end(), nodes.begin(), nodes.end());
      Child baseline(self + "/evdev_bench", args, {});
      onNodes(baseline, reader);
    }
    {
      Child idle(self + "/hid_idle", {}, {"VORN_SIM=" + folder.string()});
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // opened by then
      simulated.idle.push_back(IdleCpu(idle, seconds));
      double cpu = 0;
      simulated.rate.push_back(Moving(idle, seconds, cpu, [&](int c, int n) {
        return sim.Control({{"cmd", "axis"}, {"device", names[c]}, {"index", 0}, {"value", value(n)}}).value("ok", false);
      }));
      simulated.moving.push_back(cpu);
    }
    std::printf("round %d: evdev idle %.2f%% moving %.2f%% (%.0f/s each); bare reader idle %.2f%% moving %.2f%% (%.0f/s each);"
                " simulated idle %.2f%% moving %.2f%% (%.0f/s each)\n",
                r + 1, evdev.idle.back(), evdev.moving.back(), evdev.rate.back(), reader.idle.back(),
                reader.moving.back(), reader.rate.back(), simulated.idle.back(), simulated.moving.back(),
                simulated.rate.back());
    std::fflush(stdout);
  }
  const double floor = SleepersCpu(kControllers, seconds);
  std::printf("%d controllers, share of one core (median of %d rounds of %.0f s):\n", kControllers, rounds, seconds);
  auto line = [](const char* what, const Figures& f) {
    std::printf("  %-36s idle %6.2f%%, moving %6.2f%% at %4.0f frames/s per controller\n", what, Median(f.idle),
                Median(f.moving), Median(f.rate));
  };
  line("hid_idle, evdev backend:", evdev);
  line("bare 1 ms reader of the same nodes:", reader);
  line("hid_idle, simulated backend:", simulated);
  std::printf("  %d threads that only sleep to 1 ms deadlines: %.2f%%\n", kControllers, floor);
  std::printf("  ratios: evdev/bare reader idle %.2f, moving %.2f; evdev/simulated idle %.2f, moving %.2f\n",
              Median(evdev.idle) / Median(reader.idle), Median(evdev.moving) / Median(reader.moving),
              Median(evdev.idle) / Median(simulated.idle), Median(evdev.moving) / Median(simulated.moving));
  sim.Stop();
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "evdev_bench: %s\n", e.what());
  return 1;
}
