// Arrivals and removals of hidraw nodes and of game controllers' event nodes from a udev
// monitor, each under its interface path (a Vorn device's two nodes under the same one). A
// removal's sysfs attributes are gone by the time it is reported, so every node seen is
// remembered with its path and its removal is reported under that path.
//
// The monitor's socket is drained by a thread of its own as events come: its queue is short
// (a burst of plugs would otherwise be lost while the layer above handles one event). When it
// overflows all the same, the kernel drops what does not fit, the socket reports an error
// (POLLERR) and the next receive fails with ENOBUFS; later events come as before. The nodes
// are then listed again and what changed meanwhile is reported as the events would have.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "CodePage.h"
#include "EvdevJoystick.h"
#include "HidrawNode.h"
#include "LinuxBackends.h"
#include "OsError.h"
#include "UniqueFd.h"

namespace vorn::linuxhid {
namespace {

// Receives in a row that fail while the socket reports an error and that clear nothing: the
// monitor is taken as gone then.
constexpr int kMaxFailedReceives = 3;

using KnownNodes = std::unordered_map<std::string, std::string>;  // sysfs path → interface path

KnownNodes PresentNodes(struct udev* u) {
  KnownNodes nodes;
  for (auto& node : ListHidrawNodes(u)) nodes[node.syspath] = node.identity.path;
  for (auto& node : ListJoystickNodes(u)) nodes[node.syspath] = node.path;
  return nodes;
}

class UdevNotifier final : public DeviceNotifier {
 public:
  UdevNotifier() : stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!stop_) Failed(OsErrorText("eventfd", errno));
  }
  ~UdevNotifier() override {
    uint64_t one = 1;
    if (stop_) (void)!write(stop_.get(), &one, sizeof one);
    if (reader_.joinable()) reader_.join();
  }

  bool Start() override {
    if (!stop_ || monitor_) return false;
    udev_ = udev::NewContext();
    if (!udev_) return Failed(OsErrorText("udev_new", errno));
    udev::Monitor monitor(udev_monitor_new_from_netlink(udev_.get(), "udev"));
    if (!monitor) return Failed(OsErrorText("udev_monitor_new_from_netlink", errno));
    // These return a negative errno.
    for (const char* subsystem : {"hidraw", "input"}) {
      if (int r = udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), subsystem, nullptr); r < 0)
        return Failed(OsErrorText(std::string("udev_monitor_filter_add_match_subsystem_devtype ") + subsystem, -r));
    }
    if (int r = udev_monitor_enable_receiving(monitor.get()); r < 0)
      return Failed(OsErrorText("udev_monitor_enable_receiving", -r));
    // Subscribed first, then listed: a node that comes meanwhile is seen at least once.
    known_ = PresentNodes(udev_.get());
    monitor_ = std::move(monitor);
    try {
      reader_ = std::thread([this] { ReadEvents(); });
    } catch (const std::system_error& e) {
      monitor_.reset();
      return Failed("std::thread: " + e.code().message());
    }
    return true;
  }

  std::string LastError() override {
    std::lock_guard<std::mutex> guard(lock_);
    return last_error_;
  }

  WaitResult Wait(DeviceNotification& out, int timeoutMs) override {
    std::unique_lock<std::mutex> lk(lock_);
    if (!monitor_) return WaitResult::Failed;
    auto ready = [&] { return !events_.empty() || woken_ || failed_; };
    if (timeoutMs < 0) changed_.wait(lk, ready);
    else if (!changed_.wait_for(lk, std::chrono::milliseconds(timeoutMs), ready)) return WaitResult::TimedOut;
    if (woken_) {
      woken_ = false;
      return WaitResult::Woken;
    }
    if (events_.empty()) return WaitResult::Failed;
    out = std::move(events_.front());
    events_.pop_front();
    return WaitResult::Notification;
  }

  void Wake() override {
    std::lock_guard<std::mutex> guard(lock_);
    woken_ = true;
    changed_.notify_all();
  }

 private:
  // Keeps why notifications cannot be had; false, for Start to return.
  bool Failed(std::string why) {
    std::lock_guard<std::mutex> guard(lock_);
    last_error_ = std::move(why);
    return false;
  }

  void ReadEvents() {
    int failedReceives = 0;
    for (;;) {
      pollfd fds[2] = {{udev_monitor_get_fd(monitor_.get()), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      int r = poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        Failed(OsErrorText("poll", errno));
        break;
      }
      if (fds[1].revents) break;
      if (fds[0].revents & POLLNVAL) {
        Failed(OsErrorText("poll", EBADF));
        break;
      }
      if (!(fds[0].revents & (POLLIN | POLLERR))) continue;
      errno = 0;
      udev::Device d(udev_monitor_receive_device(monitor_.get()));
      if (!d) {
        // Events may have gone by unseen (ENOBUFS: the queue overflowed; or a message that
        // could not be read): what they would have said is found by looking again.
        const int error = errno;
        Rescan();
        if (!(fds[0].revents & POLLERR) || error == ENOBUFS) {
          failedReceives = 0;
        } else if (++failedReceives == kMaxFailedReceives) {
          Failed(OsErrorText("udev_monitor_receive_device", error != 0 ? error : EIO));
          break;
        }
        continue;
      }
      failedReceives = 0;
      DeviceNotification event;
      if (Translate(d.get(), event)) Queue({std::move(event)});
    }
    std::lock_guard<std::mutex> guard(lock_);
    failed_ = true;
    changed_.notify_all();
  }

  void Queue(std::vector<DeviceNotification> events) {
    if (events.empty()) return;
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& e : events) events_.push_back(std::move(e));
    changed_.notify_all();
  }

  // The nodes that went and came since they were last known, as removals and arrivals.
  void Rescan() {
    KnownNodes present = PresentNodes(udev_.get());
    std::vector<DeviceNotification> events;
    for (const auto& [syspath, path] : known_)
      if (!present.count(syspath)) events.push_back({DeviceNotification::Kind::Removal, Utf8ToUtf16(path)});
    for (const auto& [syspath, path] : present)
      if (!known_.count(syspath)) events.push_back({DeviceNotification::Kind::Arrival, Utf8ToUtf16(path)});
    known_ = std::move(present);
    Queue(std::move(events));
  }

  // On the reading thread only, which alone keeps known_ (and Start before it).
  bool Translate(udev_device* d, DeviceNotification& out) {
    const char* action = udev_device_get_action(d);
    const char* syspath = udev_device_get_syspath(d);
    if (!action || !syspath) return false;
    if (std::strcmp(action, "add") == 0) {
      std::optional<std::string> path = PathOf(d);
      if (!path) return false;  // a hidraw node not on USB, or no joystick's event node
      auto it = known_.find(syspath);
      if (it != known_.end() && it->second == *path) return false;  // found already by a look
      known_[syspath] = *path;
      out = {DeviceNotification::Kind::Arrival, Utf8ToUtf16(*path)};
      return true;
    }
    if (std::strcmp(action, "remove") == 0) {
      auto it = known_.find(syspath);
      if (it == known_.end()) return false;
      out = {DeviceNotification::Kind::Removal, Utf8ToUtf16(it->second)};
      known_.erase(it);
      return true;
    }
    return false;
  }

  static std::optional<std::string> PathOf(udev_device* d) {
    const char* subsystem = udev_device_get_subsystem(d);
    if (!subsystem) return std::nullopt;
    if (std::strcmp(subsystem, "hidraw") == 0) {
      if (auto node = ReadHidrawNode(d)) return node->identity.path;
    } else if (auto node = ReadJoystickNode(d)) {
      return node->path;
    }
    return std::nullopt;
  }

  UniqueFd stop_;  // eventfd: ends the reading thread
  udev::Context udev_;
  udev::Monitor monitor_;  // released before the context it came from
  KnownNodes known_;
  std::thread reader_;
  std::mutex lock_;  // guards what follows
  std::condition_variable changed_;
  std::deque<DeviceNotification> events_;
  bool woken_ = false;
  bool failed_ = false;
  std::string last_error_;  // LastError
};

}  // namespace

std::unique_ptr<DeviceNotifier> CreateUdevNotifier() { return std::make_unique<UdevNotifier>(); }

}  // namespace vorn::linuxhid
