// The period of a worker thread, kept by sleeping to absolute deadlines on the monotonic
// clock: a late wake-up or a long cycle shortens the next sleep instead of stretching the
// period.
#pragma once
#include <cstdint>
#include <ctime>

namespace vorn {

class CycleTimer {
 public:
  // The first deadline lies one period from now.
  explicit CycleTimer(uint32_t periodMs);
  // Sleeps until the next deadline. After a stall longer than a whole period it starts
  // counting again from now, rather than running the missed cycles back to back.
  void Wait();

 private:
  const int64_t periodNs_;
  int64_t deadlineNs_;
};

}  // namespace vorn
