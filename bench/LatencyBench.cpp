// latency [--bin DIR] [--moves N] [--idle-seconds S]: the whole chain as a user feels it.
// The programs of DIR (default: this program's folder) run in a fresh simulated world: the
// device simulator, mapper over its control pipe (this process is its client) and the
// simulated vJoy. The stick moves N times with random pauses between the moves (its X axis
// through an "S" curve to vJoy's X, its button 1 held to vJoy's button 3), and each move is
// timed from the control command until vJoy's position changes. Then the idle CPU (utime +
// stime of /proc) of mapper and of a process that only has OpenDevices (hid_idle, run on
// DIR's libraries), with 3 and with 8 controllers and nothing moving, beside what as many
// threads cost that only sleep to 1 ms deadlines. Every process started here is stopped,
// also on failure: they die with this process.
//
// Each move is also split into its steps, from the time stamps that liblatency_probe.so
// (beside this program) leaves when preloaded into the simulator and mapper: the command to
// the simulator's push, to mapper's reader receiving it, to the input thread's next cycle, to
// the next map cycle, to the next send cycle, to the vJoy file written and to this process
// seeing it (median / p90 of each step), and how long before each map cycle the input
// thread's last cycle ran.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../mapper/tests/StickMappingXml.h"
#include "CpuUse.h"
#include "LatencyProbe.h"
#include "MapperLog.h"
#include "SimLink.h"
#include "TempFolder.h"
#include "VJoySim.h"
#include "VornMapLink.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using nlohmann::json;
using vorn::JOYSTICK_POSITION_V2;
using Child = vorn::testing::ChildProcess;
using vorn::bench::IdleCpu;
using vorn::bench::MsSince;
using vorn::bench::SleepersCpu;
using vorn::testing::MapperLog;
namespace probe = vorn::bench::probe;

// The pipe folder of this run, once the program has started again with it.
constexpr const char* kPipesVariable = "VORN_LATENCY_PIPES";
constexpr double kTimerFloorMs = 5 + 10;  // mapper's map cycle and send cycle

json Scenario(int controllers) {
  json devices = json::array();
  for (int i = 0; i < controllers; ++i) {
    char serial[32];
    std::snprintf(serial, sizeof serial, "%024X", 0xA00 + i);
    devices.push_back({{"name", i == 0 ? std::string("stick") : "controller" + std::to_string(i)},
                       {"pid", 0x101 + i},
                       {"instance", "7&" + std::to_string(0x3000 + i) + "&0&0000"},
                       {"usb_instance", "5&bench&0&" + std::to_string(i)},
                       {"location", "Port_#000" + std::to_string(i + 1) + ".Hub_#0001"},
                       {"parts", {{{"type", "0xBE10"}, {"serial", serial}}}},
                       {"controller", {{"axes", 6}, {"buttons", 32}, {"hats", 1}}}});
  }
  return {{"devices", devices}};
}

// The stick's X through an "S" curve to vJoy's X; its button 1 held to vJoy's button 3.
std::string MappingXml(const std::string& stickPath) {
  vorn::testing::StickMapping m;
  m.curve_type = "S";
  m.curve = 5;
  m.y_pos = 50;
  m.aircraft = "bench";
  return vorn::testing::StickMappingXml(stickPath, m);
}

uint64_t Ns(Steady::time_point t) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// The ring that liblatency_probe.so stamps in the processes it is preloaded into.
class Probe {
 public:
  struct Stamp {
    uint64_t ns;
    uint32_t tid, kind, period_us;
  };

  Probe(const std::string& file, const std::string& library) : file_(file), library_(library) {
    if (!fs::exists(library)) throw std::runtime_error(library + " is missing (built with latency)");
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    void* p = MAP_FAILED;
    if (fd >= 0 && ftruncate(fd, sizeof(probe::Ring)) == 0)
      p = mmap(nullptr, sizeof(probe::Ring), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (fd >= 0) close(fd);
    if (p == MAP_FAILED) throw std::runtime_error("cannot map " + file);
    ring_ = static_cast<probe::Ring*>(p);
  }
  ~Probe() { munmap(ring_, sizeof(probe::Ring)); }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // What a process needs to stamp here.
  std::vector<std::string> Env() const { return {"LD_PRELOAD=" + library_, std::string(probe::kRingVariable) + "=" + file_}; }
  uint64_t Next() const { return ring_->next.load(std::memory_order_acquire); }
  // The stamps from index `from` on that the ring still holds, in the order of their times.
  std::vector<Stamp> Since(uint64_t from) const {
    std::vector<Stamp> out;
    const uint64_t to = Next();
    for (uint64_t i = std::max(from, to > probe::kCapacity ? to - probe::kCapacity : 0); i < to; ++i) {
      const probe::Event& e = ring_->events[i % probe::kCapacity];
      if (e.seq.load(std::memory_order_acquire) == i + 1) out.push_back({e.ns, e.tid, e.kind, e.period_us});
    }
    std::sort(out.begin(), out.end(), [](const Stamp& a, const Stamp& b) { return a.ns < b.ns; });
    return out;
  }

 private:
  std::string file_, library_;
  probe::Ring* ring_ = nullptr;
};

// The steps of one move, in ms, each up to the point it names.
constexpr const char* kSteps[] = {"push", "reader", "input cycle", "map cycle", "send cycle", "vJoy write", "seen"};
constexpr size_t kStepCount = std::size(kSteps);
struct Split {
  double step[kStepCount];
  double input_lead;  // how long before the map cycle the input thread's last cycle began
};

// The move commanded at t0 and seen at `seen`, from the stamps meanwhile; none when a step is
// missing or the stamps do not tell one map and send cycle apart (the reader of the moved
// stick is the input thread that started first, the lowest thread id of a 1 ms cycle).
std::optional<Split> SplitMove(const std::vector<Probe::Stamp>& stamps, uint64_t t0, uint64_t seen) {
  using Stamp = Probe::Stamp;
  auto first = [&](uint64_t from, auto is) -> const Stamp* {
    for (const Stamp& s : stamps)
      if (s.ns >= from && is(s)) return &s;
    return nullptr;
  };
  auto last = [&](uint64_t until, auto is) -> const Stamp* {
    const Stamp* found = nullptr;
    for (const Stamp& s : stamps)
      if (s.ns <= until && is(s)) found = &s;
    return found;
  };
  auto wake = [](uint32_t periodUs) { return [=](const Stamp& s) { return s.kind == probe::kWake && s.period_us == periodUs; }; };
  auto kind = [](uint32_t k) { return [=](const Stamp& s) { return s.kind == k; }; };
  uint32_t inputTid = UINT32_MAX;
  for (const Stamp& s : stamps)
    if (wake(1000)(s)) inputTid = std::min(inputTid, s.tid);
  auto inputWake = [&](const Stamp& s) { return wake(1000)(s) && s.tid == inputTid; };
  const Stamp* sent = first(t0, kind(probe::kPushSent));
  const Stamp* got = sent ? first(sent->ns, kind(probe::kPushReceived)) : nullptr;
  const Stamp* input = got ? first(got->ns, inputWake) : nullptr;
  const Stamp* map = input ? first(input->ns, wake(5000)) : nullptr;
  // The write after that map cycle must be the one seen.
  const Stamp* write = map ? first(map->ns, kind(probe::kWrite)) : nullptr;
  if (!write || write != last(seen, kind(probe::kWrite))) return std::nullopt;
  const Stamp* send = last(write->ns, [&](const Stamp& s) { return s.kind == probe::kWake && s.tid == write->tid; });
  if (!send || send->ns < map->ns) return std::nullopt;
  const uint64_t points[] = {t0, sent->ns, got->ns, input->ns, map->ns, send->ns, write->ns, seen};
  Split split;
  for (size_t i = 0; i < kStepCount; ++i) split.step[i] = static_cast<double>(points[i + 1] - points[i]) / 1e6;
  split.input_lead = static_cast<double>(map->ns - last(map->ns, inputWake)->ns) / 1e6;
  return split;
}

json Ctl(const json& command) {
  auto answer = vorn::sim::Request(command);
  if (!answer || !answer->value("ok", false))
    throw std::runtime_error("the simulator refused " + command.dump() + (answer ? ": " + answer->dump() : ""));
  return *answer;
}

// One simulated world in a fresh folder, served by DIR's simulator.
class World {
 public:
  World(const std::string& bin, const std::string& self, int controllers)
      : folder_("vorn-latency"), dir_(folder_.path()), probe_(dir_ + "/probe.ring", self + "/latency-probe/liblatency_probe.so") {
    std::ofstream(dir_ + "/scenario.json") << Scenario(controllers).dump();
    vorn::vjoyfiles::Config config;
    config.devices[1] = {{"X", "Y"}, 8, 1};
    vorn::vjoyfiles::WriteConfig(dir_, config);
    setenv("VORN_SIM", dir_.c_str(), 1);
    sim_ = std::make_unique<Child>(bin + "/vorn-devsim", std::vector<std::string>{"--dir", dir_, "--scenario", dir_ + "/scenario.json"},
                                   probe_.Env());
    // Its socket's file appears before it listens: started once it answers.
    auto until = Steady::now() + std::chrono::seconds(10);
    while (!vorn::sim::Request({{"cmd", "list"}})) {
      if (Steady::now() > until || !sim_->Running()) throw std::runtime_error("the simulator did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~World() { sim_.reset(); }
  const std::string& dir() const { return dir_; }
  std::vector<std::string> Env() const { return {"VORN_SIM=" + dir_}; }
  // For mapper: stamped into the probe.
  std::vector<std::string> ProbedEnv() const {
    std::vector<std::string> env = Env(), probed = probe_.Env();
    env.insert(env.end(), probed.begin(), probed.end());
    return env;
  }
  const Probe& probe() const { return probe_; }

 private:
  vorn::testing::TempFolder folder_;
  const std::string& dir_;
  Probe probe_;
  std::unique_ptr<Child> sim_;
};

// mapper running the bench's mapping in the world; EndMapping (or a kill) when it goes.
class Mapper {
 public:
  Mapper(const std::string& bin, const World& world, MapperLog& log) : log_(log) {
    std::string stick;
    const json list = Ctl({{"cmd", "list"}});
    for (const auto& d : list["devices"])
      if (d["name"] == "stick") stick = d["path"];
    const std::string file = world.dir() + "/mapping.xml";
    std::ofstream(file) << MappingXml(stick);
    log_.Clear();
    NewVornMapLink()->StartMapping(file);
    // mapper ends at its first cycle when no client has connected by then, as when this
    // process's link is held off the processor that long on a loaded machine; the command,
    // never sent, then waits in the link for the next mapper.
    int status = 0;
    for (int tries = 0; tries < 3; ++tries) {
      child_ = std::make_unique<Child>(bin + "/mapper", std::vector<std::string>{}, world.ProbedEnv());
      vorn::testing::WaitFor([&] { return log_.Has("2-->Start mapping!") || !child_->Running(); }, 10000);
      if (!child_->WaitExit(0, status) || vorn::testing::ExitCode(status) != 0 || log_.Has("2-->Start mapping!")) break;
    }
    // A failed start posts its error before the same line.
    if (!log_.Has("2-->Start mapping!") ||
        !log_.Has("2-->Device num:1,AxisMap num:1,AxisEvent num:0,ButtonEvent num:1,CapEvent num:0"))
      throw std::runtime_error("mapper did not start mapping" +
                               (child_->WaitExit(0, status) ? ", it ended with exit code " + std::to_string(vorn::testing::ExitCode(status)) : "") +
                               ":\n" + log_.All());
  }
  ~Mapper() {
    NewVornMapLink()->EndMapping();
    child_->WaitExit(3000);  // then killed
  }
  Child& child() { return *child_; }

 private:
  MapperLog& log_;
  std::unique_ptr<Child> child_;
};

// Waits for the position file of vJoy device 1 to be replaced.
class PositionWatch {
 public:
  explicit PositionWatch(const std::string& dir) : dir_(dir) {
    fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ < 0 || inotify_add_watch(fd_, vorn::vjoyfiles::StateFolder(dir).c_str(), IN_MOVED_TO) < 0)
      throw std::runtime_error("cannot watch the vJoy folder");
  }
  ~PositionWatch() { close(fd_); }
  void Drain() {
    alignas(inotify_event) char buffer[4096];
    while (read(fd_, buffer, sizeof buffer) > 0) {
    }
  }
  // The position after the next replacements until changed(p) holds; false after ms.
  template <typename Changed>
  bool WaitUntil(Changed changed, int ms, JOYSTICK_POSITION_V2& p) {
    const auto until = Steady::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now()).count());
      if (left <= 0) return false;
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, left) <= 0) continue;
      Drain();
      if (vorn::vjoysim::ReadPosition(dir_, 1, p) && changed(p)) return true;
    }
  }

 private:
  std::string dir_;
  int fd_ = -1;
};

struct Figures {
  std::vector<double> ms;
  int lost = 0;
  std::vector<Split> splits;
};

void Print(const char* what, Figures f) {
  if (f.ms.empty()) {
    std::printf("%-14s no move reached vJoy (%d lost)\n", what, f.lost);
    return;
  }
  std::sort(f.ms.begin(), f.ms.end());
  auto at = [&](double q) { return f.ms[std::min(f.ms.size() - 1, static_cast<size_t>(q * f.ms.size()))]; };
  const double median = at(0.5), p90 = at(0.9), p99 = at(0.99);
  std::printf("%-14s %zu moves: median %5.1f ms, p90 %5.1f ms, p99 %5.1f ms; of the %.0f ms timer floor %.2f / %.2f / %.2f%s\n",
              what, f.ms.size(), median, p90, p99, kTimerFloorMs, median / kTimerFloorMs, p90 / kTimerFloorMs,
              p99 / kTimerFloorMs, f.lost ? (", " + std::to_string(f.lost) + " lost").c_str() : "");
  if (f.splits.empty()) {
    std::printf("%-14s no move split\n", "");
    return;
  }
  auto quantiles = [&](auto value) {
    std::vector<double> v;
    for (const Split& s : f.splits) v.push_back(value(s));
    std::sort(v.begin(), v.end());
    return std::make_pair(v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 9 / 10)]);
  };
  std::printf("%-14s %zu split, median / p90 ms:", "", f.splits.size());
  for (size_t i = 0; i < kStepCount; ++i) {
    auto [m, p] = quantiles([&](const Split& s) { return s.step[i]; });
    std::printf("%s %s %.2f / %.2f", i ? "," : "", kSteps[i], m, p);
  }
  auto [lead, leadP90] = quantiles([](const Split& s) { return s.input_lead; });
  std::printf("; input cycle before the map cycle %.2f / %.2f\n", lead, leadP90);
}

// Times `moves` moves; move(i) sends the i-th, changed(before, after) tells that it arrived.
template <typename Move, typename Changed>
Figures TimeMoves(PositionWatch& watch, const Probe& probe, const std::string& dir, int moves, Move move, Changed changed) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pause(15, 45);  // ms: lands the moves at any phase of the cycles
  Figures f;
  JOYSTICK_POSITION_V2 before{};
  vorn::vjoysim::ReadPosition(dir, 1, before);
  for (int i = 0; i < moves; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    watch.Drain();
    const uint64_t stamped = probe.Next();
    const auto t0 = Steady::now();
    move(i);
    JOYSTICK_POSITION_V2 after{};
    if (watch.WaitUntil([&](const JOYSTICK_POSITION_V2& p) { return changed(before, p); }, 1000, after)) {
      const auto seen = Steady::now();
      f.ms.push_back(MsSince(t0));
      if (auto split = SplitMove(probe.Since(stamped), Ns(t0), Ns(seen))) f.splits.push_back(*split);
      before = after;
    } else {
      f.lost++;
      vorn::vjoysim::ReadPosition(dir, 1, before);
    }
  }
  return f;
}

int Run(const std::string& bin, const std::string& self, int moves, double idleSeconds) {
  MapperLog log(*NewVornMapLink());
  for (int controllers : {3, 8}) {
    double mapperIdle, hidIdle;
    {
      World world(bin, self, controllers);
      {
        Mapper mapper(bin, world, log);
        std::this_thread::sleep_for(std::chrono::seconds(1));  // opening done, first outputs sent
        mapperIdle = IdleCpu(mapper.child(), idleSeconds);
        if (controllers == 3) {
          PositionWatch watch(world.dir());
          // The stick's X alternates between the lower and the upper half of its travel, so
          // that every move changes the curve's output.
          std::mt19937 random(777);
          std::uniform_int_distribution<int> offset(0, 22000);
          Print("axis (S)", TimeMoves(
                                watch, world.probe(), world.dir(), moves,
                                [&](int i) {
                                  int value = (i % 2 ? 36000 : 6000) + offset(random);
                                  Ctl({{"cmd", "axis"}, {"device", "stick"}, {"index", 0}, {"value", value}});
                                },
                                [](const JOYSTICK_POSITION_V2& a, const JOYSTICK_POSITION_V2& b) { return a.wAxisX != b.wAxisX; }));
          Print("button (hold)", TimeMoves(
                                     watch, world.probe(), world.dir(), moves,
                                     [&](int i) {
                                       Ctl({{"cmd", "button"}, {"device", "stick"}, {"index", 1}, {"pressed", i % 2 == 0}});
                                     },
                                     [](const JOYSTICK_POSITION_V2& a, const JOYSTICK_POSITION_V2& b) {
                                       return ((a.lButtons ^ b.lButtons) & 8u) != 0;
                                     }));
        }
      }
      // The libraries of DIR under the opening process of this build.
      std::vector<std::string> env = world.Env();
      env.push_back("LD_LIBRARY_PATH=" + bin);
      Child idle(self + "/hid_idle", {}, env);
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 + 150 * controllers));  // 100 ms per device to open
      hidIdle = IdleCpu(idle, idleSeconds);
    }
    std::printf("idle, %d controllers: mapper %.1f%% of one core, OpenDevices only %.1f%%; %d threads that only sleep"
                " to 1 ms deadlines %.1f%%\n",
                controllers, mapperIdle, hidIdle, controllers, SleepersCpu(controllers, idleSeconds));
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = fs::canonical("/proc/self/exe").parent_path().string();
  std::string bin = self;
  int moves = 300;
  double idleSeconds = 5;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--bin" && i + 1 < argc) bin = fs::canonical(argv[++i]).string();
    else if (a == "--moves" && i + 1 < argc) moves = std::atoi(argv[++i]);
    else if (a == "--idle-seconds" && i + 1 < argc) idleSeconds = std::atof(argv[++i]);
    else {
      std::fprintf(stderr, "usage: latency [--bin DIR] [--moves N] [--idle-seconds S]\n");
      return 2;
    }
  }
  // mapper's control pipe in a folder of this run, inherited by mapper. The link's worker
  // starts as its library loads, before main, and waits for the pipe in the folder that the
  // environment names then: so the folder is made first and the program started again with it.
  const char* own = getenv(kPipesVariable);
  if (!own) {
    char pattern[] = "/tmp/vorn-latency-pipes-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::vector<std::string> env{std::string("VORN_PIPE_DIR=") + pattern, std::string(kPipesVariable) + "=" + pattern};
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "VORN_PIPE_DIR=", 14) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve("/proc/self/exe", argv, envp.data());
    std::perror("latency: cannot start again");
    rmdir(pattern);
    return 1;
  }
  const std::string pipes = own;
  // A reader that goes away (latency | head) must not end the run before it has cleaned up.
  signal(SIGPIPE, SIG_IGN);
  std::printf("programs of %s\n", bin.c_str());
  int status = 1;
  try {
    status = Run(bin, self, moves, idleSeconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "latency: %s\n", e.what());
  }
  // The link's worker makes its pipe folder whenever it is missing: point it at a folder
  // that cannot be made before this one goes.
  setenv("VORN_PIPE_DIR", (pipes + "/gone/gone").c_str(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::error_code ec;
  fs::remove_all(pipes, ec);
  return status;
}
