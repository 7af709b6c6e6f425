#include "SimBackends.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "BoundedJson.h"
#include "CodePage.h"
#include "SimLink.h"

namespace vorn::sim {
namespace {

class SimDeviceNotifier final : public DeviceNotifier {
 public:
  SimDeviceNotifier() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~SimDeviceNotifier() override {
    if (fd_ >= 0) close(fd_);
    if (wake_ >= 0) close(wake_);
  }

  bool Start() override {
    if (wake_ < 0 || fd_ >= 0) return false;
    fd_ = sim::Connect(sim::Folder());
    if (fd_ < 0) return false;
    std::string text;
    if (!sim::SendJson(fd_, {{"op", "notify"}}) || sim::RecvMessage(fd_, text, 2000) != sim::RecvStatus::Ok) {
      close(fd_);
      fd_ = -1;
      return false;
    }
    return true;
  }

  WaitResult Wait(DeviceNotification& out, int timeoutMs) override {
    if (fd_ < 0) return WaitResult::Failed;
    for (;;) {
      std::string text;
      switch (sim::RecvMessage(fd_, text, timeoutMs, wake_)) {
        case sim::RecvStatus::Ok:
          break;
        case sim::RecvStatus::TimedOut:
          return WaitResult::TimedOut;
        case sim::RecvStatus::Woken: {
          uint64_t n;
          (void)!read(wake_, &n, sizeof n);
          return WaitResult::Woken;
        }
        default:
          return WaitResult::Failed;
      }
      nlohmann::json event = ParseBoundedJson(text);
      if (!event.is_object()) continue;
      std::string kind = event.value("event", "");
      if (kind != "arrival" && kind != "removal") continue;
      out.kind = kind == "arrival" ? DeviceNotification::Kind::Arrival : DeviceNotification::Kind::Removal;
      out.interface_name = Utf8ToUtf16(event.value("name", ""));
      return WaitResult::Notification;
    }
  }

  void Wake() override {
    uint64_t one = 1;
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
  }

 private:
  int fd_ = -1;
  int wake_;
};

}  // namespace

std::unique_ptr<DeviceNotifier> CreateSimDeviceNotifier() { return std::make_unique<SimDeviceNotifier>(); }

}  // namespace vorn::sim
