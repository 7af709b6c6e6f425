// The CPU that a benchmark's child processes use: a child's share of one core over a while,
// and what as many threads cost that only sleep to 1 ms deadlines (the floor of a 1 ms
// polling cycle on this machine).
#pragma once
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

namespace vorn::bench {

using Steady = std::chrono::steady_clock;

inline double MsSince(Steady::time_point t0) { return std::chrono::duration<double, std::milli>(Steady::now() - t0).count(); }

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
inline double IdleCpu(testing::ChildProcess& child, double seconds) {
  const double c0 = CpuSeconds(child.Pid());
  const auto t0 = Steady::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double c1 = CpuSeconds(child.Pid());
  if (!child.Running()) throw std::runtime_error("a measured process ended");
  return 100 * (c1 - c0) / (MsSince(t0) / 1000);
}

// Sleeps to 1 ms deadlines until `stop`: the floor of a 1 ms cycle.
inline void SleepToDeadlines(const std::atomic<bool>& stop) {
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
}

// Share of one core that `threads` threads take that do nothing but sleep to 1 ms deadlines:
// what the input threads' cycle alone costs on this machine.
inline double SleepersCpu(int threads, double seconds) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> sleepers;
  for (int i = 0; i < threads; ++i) sleepers.emplace_back([&stop] { SleepToDeadlines(stop); });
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
