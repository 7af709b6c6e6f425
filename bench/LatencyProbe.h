// The time stamps that liblatency_probe.so, preloaded into the simulator and mapper, leaves
// in a file that the latency benchmark maps: a ring of events on the monotonic clock (that
// of std::chrono::steady_clock), written by any thread of any process that maps the file.
#pragma once
#include <atomic>
#include <cstdint>

namespace vorn::bench::probe {

enum Kind : uint32_t {
  kPushSent = 1,      // a controller state (272 bytes) being sent by the simulator
  kPushReceived = 2,  // one received by mapper's joystick backend
  kWake = 3,          // a thread woke from a sleep to an absolute deadline
  kSleep = 4,         // a thread starts such a sleep (the work of its cycle is done)
  kWrite = 5,         // the position file of vJoy device 1 being replaced
};

struct Event {
  std::atomic<uint64_t> seq;  // index + 1 once the fields below are written
  uint64_t ns;
  uint32_t tid;
  uint32_t kind;
  uint32_t period_us;  // kWake, kSleep: the shortest period between the thread's deadlines yet
  uint32_t pad;
};

constexpr uint64_t kCapacity = 1u << 16;  // events in flight; a move spans a few hundred

struct Ring {
  std::atomic<uint64_t> next;
  Event events[kCapacity];
};

constexpr uint32_t kStateSize = 272;  // sizeof(DIJOYSTATE2)
constexpr const char* kRingVariable = "VORN_LATENCY_PROBE";

}  // namespace vorn::bench::probe
