#include "Clock.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace vorn {
namespace {

const std::chrono::steady_clock::time_point kStart = std::chrono::steady_clock::now();
std::atomic<bool> manualActive{false};
std::atomic<uint32_t> manualNow{0};

uint64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

uint32_t ClockMs() {
  if (manualActive.load(std::memory_order_acquire)) return manualNow.load(std::memory_order_acquire);
  auto elapsed = std::chrono::steady_clock::now() - kStart;
  return static_cast<uint32_t>(
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

void SetManualClock(uint32_t nowMs) {
  manualNow.store(nowMs, std::memory_order_release);
  manualActive.store(true, std::memory_order_release);
}

void AdvanceManualClock(uint32_t deltaMs) { manualNow.fetch_add(deltaMs, std::memory_order_acq_rel); }

void ClearManualClock() { manualActive.store(false, std::memory_order_release); }

bool ManualClockActive() { return manualActive.load(std::memory_order_acquire); }

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

PeriodicSleep::PeriodicSleep(uint32_t periodMs, uint64_t epochNs)
    : period_ns_(uint64_t{periodMs} * 1000000u), next_ns_(epochNs + period_ns_) {}

uint64_t PeriodicSleep::NowNs() { return MonotonicNs(); }

uint64_t PeriodicSleep::WholeMsNs() {
  const uint64_t now = MonotonicNs();
  return now - now % 1000000u;
}

void PeriodicSleep::Wait() {
  const timespec deadline{static_cast<time_t>(next_ns_ / 1000000000u), static_cast<long>(next_ns_ % 1000000000u)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
  next_ns_ += period_ns_;
  const uint64_t now = MonotonicNs();
  if (now >= next_ns_) next_ns_ += ((now - next_ns_) / period_ns_ + 1) * period_ns_;
}

}  // namespace vorn
