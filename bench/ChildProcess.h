// Child processes of a benchmark and the CPU they use: a child that ends with the benchmark,
// its share of one core over a while, and what as many threads cost that only sleep to 1 ms
// deadlines (the floor of a 1 ms polling cycle on this machine).
#pragma once
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorn::bench {

using Steady = std::chrono::steady_clock;

inline double MsSince(Steady::time_point t0) { return std::chrono::duration<double, std::milli>(Steady::now() - t0).count(); }

// A child process that ends with us: SIGKILL when this process dies, SIGTERM (then SIGKILL)
// when the object goes.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    // Everything the child needs is made before the fork: it only calls exec.
    std::vector<std::string> argv{program}, envp(env);
    argv.insert(argv.end(), args.begin(), args.end());
    for (char** e = environ; *e; ++e) {
      std::string name(*e, std::strcspn(*e, "="));
      if (std::none_of(env.begin(), env.end(), [&](const std::string& o) { return o.rfind(name + "=", 0) == 0; }))
        envp.push_back(*e);
    }
    std::vector<char*> a, v;
    for (auto& s : argv) a.push_back(s.data());
    for (auto& s : envp) v.push_back(s.data());
    a.push_back(nullptr);
    v.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("cannot fork");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      execve(program.c_str(), a.data(), v.data());
      _exit(127);
    }
  }
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool Running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }
  // Waits up to ms for the child to end by itself.
  bool WaitExit(int ms) {
    auto until = Steady::now() + std::chrono::milliseconds(ms);
    while (Running()) {
      if (Steady::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  void Stop() {
    if (!Running()) return;
    kill(pid_, SIGTERM);
    if (!WaitExit(3000)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

// CPU seconds (user + system, all threads) of a process so far.
inline double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) throw std::runtime_error("no /proc stat for process " + std::to_string(pid));
  std::vector<std::string> fields;
  std::string field;
  for (char c : text.substr(close + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  // Counted from the state, the third field of the file: utime is the 14th, stime the 15th.
  if (fields.size() < 13) throw std::runtime_error("short /proc stat");
  return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Share of one core that the process uses over the next `seconds`.
inline double IdleCpu(Child& child, double seconds) {
  const double c0 = CpuSeconds(child.pid());
  const auto t0 = Steady::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double c1 = CpuSeconds(child.pid());
  if (!child.Running()) throw std::runtime_error("a measured process ended");
  return 100 * (c1 - c0) / (MsSince(t0) / 1000);
}

// Share of one core that `threads` threads take that do nothing but sleep to 1 ms deadlines:
// what the input threads' cycle alone costs on this machine.
inline double SleepersCpu(int threads, double seconds) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> sleepers;
  for (int i = 0; i < threads; ++i)
    sleepers.emplace_back([&stop] {
      timespec next{};
      clock_gettime(CLOCK_MONOTONIC, &next);
      while (!stop) {
        next.tv_nsec += 1000000;
        if (next.tv_nsec >= 1000000000) {
          next.tv_nsec -= 1000000000;
          next.tv_sec++;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      }
    });
  auto cpu = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double c0 = cpu();
  const auto t0 = Steady::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double used = cpu() - c0, wall = MsSince(t0) / 1000;
  stop = true;
  for (auto& t : sleepers) t.join();
  return 100 * used / wall;
}

}  // namespace vorn::bench
