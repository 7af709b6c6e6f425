// Arrivals and removals of hidraw nodes and of game controllers' event nodes from a udev
// monitor, each under its interface path (a Vorn device's two nodes under the same one). A
// removal's sysfs attributes are gone by the time it is reported, so every node seen is
// remembered with its path and its removal is reported under that path.
//
// The monitor's socket is drained by a thread of its own as events come: its queue is short
// (a burst of plugs would otherwise be lost while the layer above handles one event).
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

#include "CodePage.h"
#include "EvdevJoystick.h"
#include "HidrawNode.h"
#include "LinuxBackends.h"

namespace vorn::linuxhid {
namespace {

class UdevNotifier final : public DeviceNotifier {
 public:
  UdevNotifier() : stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~UdevNotifier() override {
    uint64_t one = 1;
    if (stop_ >= 0) (void)!write(stop_, &one, sizeof one);
    if (reader_.joinable()) reader_.join();
    if (stop_ >= 0) close(stop_);
  }

  bool Start() override {
    if (stop_ < 0 || monitor_) return false;
    udev_ = udev::NewContext();
    if (!udev_) return false;
    udev::Monitor monitor(udev_monitor_new_from_netlink(udev_.get(), "udev"));
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "hidraw", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "input", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor.get()) < 0)
      return false;
    // Subscribed first, then listed: a node that comes meanwhile is seen at least once.
    for (auto& node : ListHidrawNodes(udev_.get())) known_[node.syspath] = node.identity.path;
    for (auto& node : ListJoystickNodes(udev_.get())) known_[node.syspath] = node.path;
    monitor_ = std::move(monitor);
    try {
      reader_ = std::thread([this] { ReadEvents(); });
    } catch (const std::system_error&) {
      monitor_.reset();
      return false;
    }
    return true;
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
  void ReadEvents() {
    for (;;) {
      pollfd fds[2] = {{udev_monitor_get_fd(monitor_.get()), POLLIN, 0}, {stop_, POLLIN, 0}};
      int r = poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || fds[1].revents || (fds[0].revents & (POLLERR | POLLNVAL))) break;
      udev::Device d(udev_monitor_receive_device(monitor_.get()));
      if (!d) continue;  // nothing whole to take
      DeviceNotification event;
      if (!Translate(d.get(), event)) continue;
      std::lock_guard<std::mutex> guard(lock_);
      events_.push_back(std::move(event));
      changed_.notify_all();
    }
    std::lock_guard<std::mutex> guard(lock_);
    failed_ = true;
    changed_.notify_all();
  }

  // On the reading thread only, which alone keeps known_.
  bool Translate(udev_device* d, DeviceNotification& out) {
    const char* action = udev_device_get_action(d);
    const char* syspath = udev_device_get_syspath(d);
    if (!action || !syspath) return false;
    if (std::strcmp(action, "add") == 0) {
      std::optional<std::string> path = PathOf(d);
      if (!path) return false;  // a hidraw node not on USB, or no joystick's event node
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

  int stop_;  // eventfd: ends the reading thread
  udev::Context udev_;
  udev::Monitor monitor_;  // released before the context it came from
  std::unordered_map<std::string, std::string> known_;  // sysfs path → interface path
  std::thread reader_;
  std::mutex lock_;  // guards what follows
  std::condition_variable changed_;
  std::deque<DeviceNotification> events_;
  bool woken_ = false;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<DeviceNotifier> CreateUdevNotifier() { return std::make_unique<UdevNotifier>(); }

}  // namespace vorn::linuxhid
