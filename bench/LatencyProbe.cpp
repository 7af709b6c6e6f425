// liblatency_probe.so: preloaded by the latency benchmark into the simulator and mapper of the
// build it measures, so that any build can be split into the steps of a move without a line
// of its own. It wraps the calls each step makes and stamps them into the ring that
// VORN_LATENCY_PROBE names (LatencyProbe.h): the simulator's send of a controller state, the
// joystick backend's receive of it, every sleep to an absolute deadline and the wake from it
// (the input thread's, the map and send cycles', told apart by their periods), and the
// rename that replaces vJoy device 1's position file.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "LatencyProbe.h"

namespace {

using namespace vorn::bench::probe;

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

Ring* TheRing() {
  static Ring* const ring = [] () -> Ring* {
    const char* path = std::getenv(kRingVariable);
    if (!path) return nullptr;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    void* p = mmap(nullptr, sizeof(Ring), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<Ring*>(p);
  }();
  return ring;
}

uint64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

void Stamp(uint32_t kind, uint32_t periodUs = 0) {
  const int saved = errno;
  if (Ring* ring = TheRing()) {
    static thread_local const uint32_t tid = static_cast<uint32_t>(syscall(SYS_gettid));
    const uint64_t index = ring->next.fetch_add(1, std::memory_order_relaxed);
    Event& e = ring->events[index % kCapacity];
    e.seq.store(0, std::memory_order_relaxed);
    e.ns = NowNs();
    e.tid = tid;
    e.kind = kind;
    e.period_us = periodUs;
    e.seq.store(index + 1, std::memory_order_release);
  }
  errno = saved;
}

bool EndsWith(const char* s, const char* tail) {
  size_t n = std::strlen(s), m = std::strlen(tail);
  return n >= m && std::strcmp(s + n - m, tail) == 0;
}

}  // namespace

// What the preload puts in front of the C library.
#pragma GCC visibility push(default)
extern "C" {

// Stamped before the call: its receiver may look at the ring before the call returns.
ssize_t send(int fd, const void* data, size_t size, int flags) {
  static auto real = Next<ssize_t (*)(int, const void*, size_t, int)>("send");
  if (size == kStateSize) Stamp(kPushSent);
  return real(fd, data, size, flags);
}

ssize_t recv(int fd, void* data, size_t size, int flags) {
  static auto real = Next<ssize_t (*)(int, void*, size_t, int)>("recv");
  ssize_t n = real(fd, data, size, flags);
  if (n == kStateSize && size >= kStateSize && !(flags & MSG_PEEK)) Stamp(kPushReceived);
  return n;
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remain) {
  static auto real = Next<int (*)(clockid_t, int, const timespec*, timespec*)>("clock_nanosleep");
  if (!(flags & TIMER_ABSTIME)) return real(clock, flags, request, remain);
  // The period of a thread's cycle: the shortest step between its deadlines.
  static thread_local uint64_t last = 0, period = UINT64_MAX;
  const uint64_t deadline = uint64_t(request->tv_sec) * 1000000000u + uint64_t(request->tv_nsec);
  if (last != 0 && deadline > last && deadline - last < period) period = deadline - last;
  last = deadline;
  const uint32_t periodUs = period == UINT64_MAX ? 0 : static_cast<uint32_t>(period / 1000);
  Stamp(kSleep, periodUs);
  int r = real(clock, flags, request, remain);
  Stamp(kWake, periodUs);
  return r;
}

int rename(const char* from, const char* to) {
  static auto real = Next<int (*)(const char*, const char*)>("rename");
  if (EndsWith(to, "/position-1.json")) Stamp(kWrite);
  return real(from, to);
}

}  // extern "C"
#pragma GCC visibility pop
