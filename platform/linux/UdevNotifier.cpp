// Arrivals and removals of hidraw nodes from a udev monitor. A removal's sysfs attributes
// are gone by the time it is reported, so every node seen is remembered with its path and
// its removal is reported under that path.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_map>

#include "CodePage.h"
#include "HidrawNode.h"
#include "LinuxBackends.h"

namespace vorn::linuxhid {
namespace {

class UdevNotifier final : public DeviceNotifier {
 public:
  UdevNotifier() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~UdevNotifier() override {
    if (wake_ >= 0) close(wake_);
  }

  bool Start() override {
    if (wake_ < 0 || monitor_) return false;
    udev_ = udev::NewContext();
    if (!udev_) return false;
    udev::Monitor monitor(udev_monitor_new_from_netlink(udev_.get(), "udev"));
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor.get()) < 0)
      return false;
    // Subscribed first, then listed: a node that comes meanwhile is seen at least once.
    for (auto& node : ListHidrawNodes(udev_.get())) known_[node.syspath] = node.identity.path;
    monitor_ = std::move(monitor);
    return true;
  }

  WaitResult Wait(DeviceNotification& out, int timeoutMs) override {
    if (!monitor_) return WaitResult::Failed;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      pollfd fds[2] = {{udev_monitor_get_fd(monitor_.get()), POLLIN, 0}, {wake_, POLLIN, 0}};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      int r = poll(fds, 2, timeoutMs < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, left.count())));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return WaitResult::Failed;
      if (r == 0) return WaitResult::TimedOut;
      if (fds[1].revents & POLLIN) {
        uint64_t n;
        (void)!read(wake_, &n, sizeof n);
        return WaitResult::Woken;
      }
      if (fds[0].revents & (POLLERR | POLLNVAL)) return WaitResult::Failed;
      udev::Device d(udev_monitor_receive_device(monitor_.get()));
      if (!d) continue;  // nothing whole to take (a message for another subscriber)
      const char* action = udev_device_get_action(d.get());
      const char* syspath = udev_device_get_syspath(d.get());
      if (!action || !syspath) continue;
      if (std::strcmp(action, "add") == 0) {
        auto node = ReadHidrawNode(d.get());
        if (!node) continue;  // not a USB device
        known_[node->syspath] = node->identity.path;
        out = {DeviceNotification::Kind::Arrival, Utf8ToUtf16(node->identity.path)};
        return WaitResult::Notification;
      }
      if (std::strcmp(action, "remove") == 0) {
        auto it = known_.find(syspath);
        if (it == known_.end()) continue;
        out = {DeviceNotification::Kind::Removal, Utf8ToUtf16(it->second)};
        known_.erase(it);
        return WaitResult::Notification;
      }
    }
  }

  void Wake() override {
    uint64_t one = 1;
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
  }

 private:
  int wake_;
  udev::Context udev_;
  udev::Monitor monitor_;  // released before the context it came from
  std::unordered_map<std::string, std::string> known_;  // sysfs path → interface path
};

}  // namespace

std::unique_ptr<DeviceNotifier> CreateUdevNotifier() { return std::make_unique<UdevNotifier>(); }

}  // namespace vorn::linuxhid
