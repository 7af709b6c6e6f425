#include "Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace vorn {
namespace {

const std::chrono::steady_clock::time_point kStart = std::chrono::steady_clock::now();
std::atomic<bool> manualActive{false};
std::atomic<uint32_t> manualNow{0};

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

}  // namespace vorn
