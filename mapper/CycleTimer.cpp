#include "CycleTimer.h"

#include <cerrno>

namespace vorn {

namespace {
constexpr int64_t NsPerSecond = 1000000000;

int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * NsPerSecond + ts.tv_nsec;
}
}  // namespace

CycleTimer::CycleTimer(uint32_t periodMs)
    : periodNs_(int64_t{periodMs} * 1000000), deadlineNs_(MonotonicNs() + periodNs_) {}

void CycleTimer::Wait() {
  const int64_t now = MonotonicNs();
  if (now - deadlineNs_ > periodNs_) deadlineNs_ = now;
  const timespec until{static_cast<time_t>(deadlineNs_ / NsPerSecond), static_cast<long>(deadlineNs_ % NsPerSecond)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
  deadlineNs_ += periodNs_;
}

}  // namespace vorn
