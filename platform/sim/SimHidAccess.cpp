/*
 * Serves HID devices from the device simulator, giving each opened device its own connection.
 * Listing uses a one-shot hid_list request. Opening sends hid_open on a new connection and takes
 * the device's identity from the reply. After that, each message on the connection is one whole
 * report, read by ReadData and sent by WriteData. Handles live in a HidHandleTable inside one
 * process-wide instance.
 */
#include "SimBackends.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "BoundedJson.h"
#include "CodePage.h"
#include "HidHandles.h"
#include "SimLink.h"

namespace vorn::sim {
namespace {

// One open device of the simulator: a connection that carries whole reports both ways.
struct SimHandle : HidHandleBase {
  // This default applies when the open reply gives no read_length.
  uint32_t readLength = 64;
};

class SimHidAccess final : public HidAccess {
 public:
  bool FindByManufacturerName(const std::u16string& manufacturer, int index) override {
    if (!sim::Active()) return false;
    auto answer = sim::Request({{"op", "hid_list"}});
    if (!answer || !answer->contains("devices")) return false;
    std::string wanted = Utf16ToUtf8(manufacturer);
    int seen = 0;
    for (const auto& d : (*answer)["devices"]) {
      if (d.value("manufacturer", "") != wanted) continue;
      // The index is zero-based and counts only devices from the matching manufacturer: an index
      // of 1 means the second match.
      if (seen++ == index) return true;
    }
    return false;
  }

  bool OpenByManufacturerName(const std::u16string& manufacturer, int index, HidOpenedDevice& out) override {
    if (!sim::Active()) return false;
    auto h = std::make_shared<SimHandle>();
    h->fd.reset(sim::Connect(sim::Folder()));
    if (!h->fd) return false;
    std::string text;
    if (!sim::SendJson(h->fd.get(), {{"op", "hid_open"}, {"manufacturer", Utf16ToUtf8(manufacturer)}, {"index", index}}) ||
        sim::RecvMessage(h->fd.get(), text, 2000) != sim::RecvStatus::Ok)
      return false;
    nlohmann::json answer = ParseBoundedJson(text);
    // The open succeeds only when the reply is an object with "ok" set to true.
    if (!answer.is_object() || !answer.value("ok", false)) return false;
    h->wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!h->wake) return false;
    h->vid = answer.value("vid", 0);
    h->pid = answer.value("pid", 0);
    h->manufacturer = Utf8ToUtf16(answer.value("manufacturer", ""));
    h->readLength = answer.value("read_length", 64u);
    out.path = Utf8ToUtf16(answer.value("path", ""));
    out.instance_id = Utf8ToUtf16(answer.value("instance_id", ""));
    out.usb_device = answer.value("usb_device", "");
    out.handle = handles_.Add(std::move(h));
    return true;
  }

  bool GetDeviceVidPid(int32_t handle, uint16_t& vendorId, uint16_t& productId) override {
    return handles_.VidPid(handle, vendorId, productId);
  }

  bool GetDeviceManufacturer(int32_t handle, char16_t* buffer, size_t chars) override {
    return handles_.Manufacturer(handle, buffer, chars);
  }

  bool GetReadBufferMaxLength(int32_t handle, uint32_t& length) override {
    auto h = handles_.Find(handle);
    if (!h) return false;
    length = h->readLength;
    return true;
  }

  HidReadStatus ReadData(int32_t handle, uint8_t* buffer, uint32_t length, uint32_t& bytesRead,
                         uint32_t timeoutMs) override {
    bytesRead = 0;
    auto h = handles_.Find(handle);
    if (!h || h->closed) return HidReadStatus::Gone;
    std::string message;
    // A Woken status, and any other status not listed, reads as Gone.
    switch (sim::RecvMessage(h->fd.get(), message, static_cast<int>(timeoutMs), h->wake.get())) {
      case sim::RecvStatus::Ok:
        // A report longer than the caller's buffer is cut short: a 64-byte report read into 32
        // bytes gives 32, and the rest is lost.
        bytesRead = static_cast<uint32_t>(std::min<size_t>(message.size(), length));
        std::memcpy(buffer, message.data(), bytesRead);
        return HidReadStatus::Ok;
      case sim::RecvStatus::TimedOut:
        return HidReadStatus::TimedOut;
      case sim::RecvStatus::Failed:
        return HidReadStatus::Failed;
      default:
        return HidReadStatus::Gone;
    }
  }

  bool WriteData(int32_t handle, const uint8_t* data, uint32_t length) override {
    auto h = handles_.Find(handle);
    if (!h || h->closed) return false;
    return sim::SendMessage(h->fd.get(), data, length);
  }

  bool Owns(int32_t handle) { return handles_.Find(handle) != nullptr; }

  void CloseDevice(int32_t handle) override {
    // The connection itself closes when the last reader lets go of it; the simulator sees
    // the close at once.
    if (auto h = handles_.Close(handle)) ::shutdown(h->fd.get(), SHUT_RDWR);
  }

 private:
  HidHandleTable<SimHandle> handles_;
};

SimHidAccess& TheSimHid() {
  static SimHidAccess* const hid = new SimHidAccess;  // outlives every library thread
  return *hid;
}

}  // namespace

HidAccess& SimHid() { return TheSimHid(); }

// Only handles this table issued count, which lets the platform layer send a handle to the backend
// that owns it.
bool OwnsHidHandle(int32_t handle) { return TheSimHid().Owns(handle); }

}  // namespace vorn::sim
