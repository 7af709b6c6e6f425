#include "UeventSockets.h"

#include <dlfcn.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "Testbed.h"

namespace {

enum class Mode { Dropping, Overflowed, Broken };

// Built on first use: libraries call these functions before the test's statics are built.
struct State {
  std::mutex lock;  // guards what follows
  std::set<int> uevent_sockets;
  std::map<int, Mode> held;
  std::vector<std::string> lost;
  bool gate_closed = false;  // new uevent sockets wait in socket()
  int waiting = 0;           // socket() calls waiting at the gate
  int refusal = 0;           // errno that new uevent sockets fail with (RefuseNewSockets)
  int refused = 0;           // sockets refused since
  std::condition_variable gate_changed;
};
State& S() {
  static State* const state = new State;  // used until the process ends
  return *state;
}
// Which descriptors are uevent sockets, looked at without the lock: a sanitizer's runtime
// closes files of its own from inside its reports, and those must pass straight through.
constexpr int kDescriptors = 4096;
std::atomic<bool> uevent_socket[kDescriptors];
bool IsUeventSocket(int fd) { return fd >= 0 && fd < kDescriptors && uevent_socket[fd].load(); }
std::atomic<bool> holding{false};  // any socket held

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
using SocketFn = int (*)(int, int, int);
using CloseFn = int (*)(int);
using BindFn = int (*)(int, const sockaddr*, socklen_t);
using PollFn = int (*)(pollfd*, nfds_t, int);
using RecvmsgFn = ssize_t (*)(int, msghdr*, int);
using RecvFn = ssize_t (*)(int, void*, size_t, int);

// Takes what is queued on a held socket away; caller holds the lock. Straight to the kernel:
// nothing called with the lock held may come back here or wait for a lock of the preload.
void DrainLocked(State& s, int fd) {
  for (;;) {
    char data[8192], control[256];
    sockaddr_storage from{};
    iovec iov{data, sizeof data};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = syscall(SYS_recvmsg, fd, &msg, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.lost.emplace_back(data, static_cast<size_t>(n));
  }
}

void HoldOpen(Mode mode) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  for (int fd : s.uevent_sockets) s.held[fd] = mode;
  holding = !s.held.empty();
}

// What a receive on a held socket gives; false when the socket is not held.
bool HeldReceive(int fd, ssize_t& result) {
  if (!holding.load() || !IsUeventSocket(fd)) return false;
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.held.find(fd);
  if (it == s.held.end()) return false;
  result = -1;
  switch (it->second) {
    case Mode::Dropping:
      DrainLocked(s, fd);
      errno = EAGAIN;
      break;
    case Mode::Overflowed:
      s.held.erase(it);  // reported once, as the socket's error is
      holding = !s.held.empty();
      errno = ENOBUFS;
      break;
    case Mode::Broken:
      errno = EIO;
      break;
  }
  return true;
}

}  // namespace

#pragma GCC visibility push(default)  // seen by every library of the process
extern "C" {

int socket(int domain, int type, int protocol) {
  static const SocketFn next = Next<SocketFn>("socket");
  const bool uevents = domain == AF_NETLINK && protocol == NETLINK_KOBJECT_UEVENT;
  if (uevents) {
    State& s = S();
    std::unique_lock<std::mutex> guard(s.lock);
    ++s.waiting;
    while (s.gate_closed) {
      // Meanwhile what reaches a broken socket is taken away, so that no sender finds its
      // queue full (the socket is closed only once the new one is made).
      for (const auto& [held, mode] : s.held)
        if (mode == Mode::Broken) DrainLocked(s, held);
      s.gate_changed.wait_for(guard, std::chrono::milliseconds(5));
    }
    --s.waiting;
    if (s.refusal != 0) {
      ++s.refused;
      errno = s.refusal;
      return -1;
    }
  }
  int fd = next(domain, type, protocol);
  if (fd >= 0 && fd < kDescriptors && uevents) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.uevent_sockets.insert(fd);
    uevent_socket[fd] = true;
  }
  return fd;
}

int close(int fd) {
  static const CloseFn next = Next<CloseFn>("close");
  if (!IsUeventSocket(fd)) return next(fd);
  // Not while the testbed sends a uevent: the send would find this socket gone.
  std::lock_guard<std::recursive_mutex> sending(vorn::testbed::UeventSendLock());
  {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    uevent_socket[fd] = false;
    s.uevent_sockets.erase(fd);
    s.held.erase(fd);
    holding = !s.held.empty();
  }
  return next(fd);
}

// Neither while the testbed sends a uevent: the socket's file is made anew here, and a send
// that listed the old one would not find it.
int bind(int fd, const sockaddr* address, socklen_t length) {
  static const BindFn next = Next<BindFn>("bind");
  if (!IsUeventSocket(fd)) return next(fd, address, length);
  std::lock_guard<std::recursive_mutex> sending(vorn::testbed::UeventSendLock());
  return next(fd, address, length);
}

int poll(pollfd* fds, nfds_t count, int timeoutMs) {
  static const PollFn next = Next<PollFn>("poll");
  if (std::none_of(fds, fds + count, [](const pollfd& p) { return IsUeventSocket(p.fd); }))
    return next(fds, count, timeoutMs);
  State& s = S();
  // A uevent socket is polled in short turns, so that a hold or an overflow taken during a
  // wait shows at once.
  constexpr int kTurnMs = 10;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  auto left = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return timeoutMs < 0 ? kTurnMs : static_cast<int>(std::clamp<int64_t>(ms.count(), 0, kTurnMs));
  };
  for (;;) {
    std::vector<pollfd> polled(fds, fds + count);
    bool failing = false;
    {
      std::lock_guard<std::mutex> guard(s.lock);
      for (nfds_t i = 0; i < count; ++i) {
        auto it = s.held.find(fds[i].fd);
        if (it == s.held.end()) continue;
        polled[i].fd = -1;  // a held socket is left out of the real poll
        if (it->second == Mode::Dropping) DrainLocked(s, fds[i].fd);
        else failing = true;
      }
    }
    int r = next(polled.data(), count, failing ? 0 : left());
    if (r < 0) return r;
    int ready = 0;
    {
      std::lock_guard<std::mutex> guard(s.lock);
      for (nfds_t i = 0; i < count; ++i) {
        auto it = s.held.find(fds[i].fd);
        fds[i].revents = polled[i].revents;
        if (it != s.held.end() && it->second == Mode::Dropping) {
          // Taken hold of while the real poll waited: what came is taken away too.
          if (fds[i].revents) DrainLocked(s, fds[i].fd);
          fds[i].revents = 0;
        } else if (it != s.held.end()) {
          fds[i].revents = POLLERR;
        }
        if (fds[i].revents) ++ready;
      }
    }
    if (ready > 0 || (timeoutMs >= 0 && std::chrono::steady_clock::now() >= until)) return ready;
  }
}

ssize_t recvmsg(int fd, msghdr* msg, int flags) {
  static const RecvmsgFn next = Next<RecvmsgFn>("recvmsg");
  ssize_t result;
  return HeldReceive(fd, result) ? result : next(fd, msg, flags);
}

ssize_t recv(int fd, void* buffer, size_t size, int flags) {
  static const RecvFn next = Next<RecvFn>("recv");
  ssize_t result;
  return HeldReceive(fd, result) ? result : next(fd, buffer, size, flags);
}

}  // extern "C"
#pragma GCC visibility pop

namespace vorn::testing::uevents {

void Hold() { HoldOpen(Mode::Dropping); }

bool Lost(const std::string& action, const std::string& subsystem) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  // The properties of a message are NUL-terminated KEY=value texts.
  auto has = [](const std::string& m, const std::string& property) {
    return m.find(property + '\0') != std::string::npos;
  };
  return std::any_of(s.lost.begin(), s.lost.end(),
                     [&](const std::string& m) { return has(m, "ACTION=" + action) && has(m, "SUBSYSTEM=" + subsystem); });
}

void Overflow() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  for (auto& [fd, mode] : s.held) {
    if (mode != Mode::Dropping) continue;
    DrainLocked(s, fd);  // what came last is lost too
    mode = Mode::Overflowed;
  }
}

void Break() { HoldOpen(Mode::Broken); }

void HoldNewSockets() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  s.gate_closed = true;
}

bool NewSocketWaiting() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.waiting > 0;
}

void OpenNewSockets() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  s.gate_closed = false;
  s.gate_changed.notify_all();
}

void RefuseNewSockets(int error) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  s.refusal = error;
  s.refused = 0;
}

int RefusedSockets() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.refused;
}

void Reset() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  s.refusal = 0;
  s.held.clear();
  s.lost.clear();
  holding = false;
  s.gate_closed = false;
  s.gate_changed.notify_all();
}

}  // namespace vorn::testing::uevents
