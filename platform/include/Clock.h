// Millisecond clock: the time base of every time-out in the system.
#pragma once
#include <cstdint>

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn {

// Monotonic milliseconds since the process started, wrapping at 32 bits. Compare two
// readings by their unsigned difference (now - then), never by < or >.
// Thread-safe.
uint32_t ClockMs();

// Tests replace the clock: while a manual clock is set, ClockMs() returns its value and
// only SetManualClock/AdvanceManualClock move it. Thread-safe.
void SetManualClock(uint32_t nowMs);
void AdvanceManualClock(uint32_t deltaMs);
void ClearManualClock();
bool ManualClockActive();

// Sleeps the calling thread for at least ms milliseconds of real time.
void SleepMs(uint32_t ms);

// The sleep of a thread that runs every periodMs of real time: it sleeps to deadlines one
// period apart on the monotonic clock, so neither the work of a cycle nor a late wake-up
// lengthens the period. After a wake-up later than a whole period the deadlines already
// past are skipped, not caught up with. Used by one thread. Threads that work in step count
// their deadlines from one epoch (a NowNs() value, shifted by each thread's offset), so that
// one runs a fixed time after the other, not at whatever phase its start gave it.
class PeriodicSleep {
 public:
  // The first deadline is one period after the epoch.
  explicit PeriodicSleep(uint32_t periodMs, uint64_t epochNs = NowNs());
  void Wait();  // until the next deadline
  static uint64_t NowNs();  // the monotonic clock the deadlines are on
  // The last whole millisecond of that clock: the epoch of the joystick reader's input cycle,
  // so that a thread working on what that cycle delivers can run a fixed time after it,
  // counting from this epoch plus its offset, however the two threads' starts fell.
  static uint64_t WholeMsNs();

 private:
  uint64_t period_ns_;
  uint64_t next_ns_;
};

}  // namespace vorn

#pragma GCC visibility pop
