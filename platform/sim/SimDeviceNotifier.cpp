/*
 * Delivers simulated device plug and unplug events received over a connection to the device
 * simulator. Start opens the connection, sends a "notify" request and waits up to 2 s for a reply.
 * Wait then turns each arrival or removal message into a notification. Wake interrupts Wait
 * through an eventfd.
 */
#include "SimBackends.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "BoundedJson.h"
#include "CodePage.h"
#include "SimLink.h"
#include "UniqueFd.h"

namespace vorn::sim {
namespace {

class SimDeviceNotifier final : public DeviceNotifier {
 public:
  SimDeviceNotifier() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  bool Start() override {
    // Start fails if the eventfd could not be made, or if the notifier has already started.
    if (!wake_ || fd_) return false;
    fd_.reset(sim::Connect(sim::Folder()));
    if (!fd_) return false;
    std::string text;
    if (!sim::SendJson(fd_.get(), {{"op", "notify"}}) ||
        sim::RecvMessage(fd_.get(), text, 2000) != sim::RecvStatus::Ok) {
      fd_.reset();
      return false;
    }
    return true;
  }

  WaitResult Wait(DeviceNotification& out, int timeoutMs) override {
    if (!fd_) return WaitResult::Failed;
    for (;;) {
      std::string text;
      // Each pass waits the full timeoutMs again, so every skipped message restarts the timeout.
      switch (sim::RecvMessage(fd_.get(), text, timeoutMs, wake_.get())) {
        case sim::RecvStatus::Ok:
          break;
        case sim::RecvStatus::TimedOut:
          return WaitResult::TimedOut;
        case sim::RecvStatus::Woken: {
          uint64_t n;
          (void)!read(wake_.get(), &n, sizeof n);
          return WaitResult::Woken;
        }
        default:
          return WaitResult::Failed;
      }
      nlohmann::json event = ParseBoundedJson(text);
      // Messages that are not objects, or whose "event" is of another kind, are skipped.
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
    if (wake_) (void)!write(wake_.get(), &one, sizeof one);
  }

 private:
  UniqueFd fd_;
  UniqueFd wake_;
};

}  // namespace

std::unique_ptr<DeviceNotifier> CreateSimDeviceNotifier() { return std::make_unique<SimDeviceNotifier>(); }

}  // namespace vorn::sim
