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

}  // namespace vorn

#pragma GCC visibility pop
