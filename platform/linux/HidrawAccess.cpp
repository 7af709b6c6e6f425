// The HID access layer on hidraw: devices found through libudev by their USB device's
// manufacturer string, reports read with poll() beside an eventfd that a close signals.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "CodePage.h"
#include "HidHandles.h"
#include "HidrawNode.h"
#include "LinuxBackends.h"
#include "OsError.h"

namespace vorn::linuxhid {
namespace {

struct RawHandle : HidHandleBase {
  ReportLayout layout;
  std::string devnode;
  std::mutex error_lock;  // guards io_error: a read and a write may fail at once
  std::string io_error;

  // Keeps why a call on the node failed (errno's text, or what went wrong), for LastIoError.
  void Failed(const char* call, const std::string& why) {
    std::string text = std::string(call) + " " + devnode + ": " + why;
    std::lock_guard<std::mutex> guard(error_lock);
    io_error = std::move(text);
  }
};

class HidrawAccess final : public HidAccess {
 public:
  bool FindByManufacturerName(const std::u16string& manufacturer, int index) override {
    return NodeAt(manufacturer, index).has_value();
  }

  bool OpenByManufacturerName(const std::u16string& manufacturer, int index, HidOpenedDevice& out) override {
    auto node = NodeAt(manufacturer, index);
    if (!node) {
      Fail(ENODEV, "no device of that manufacturer at index " + std::to_string(index));
      return false;
    }
    auto h = std::make_shared<RawHandle>();
    std::vector<uint8_t> descriptor;
    if (!ReadReportDescriptor(node->syspath, descriptor)) {
      Fail(errno, "read the report descriptor of " + node->devnode);
      return false;
    }
    h->layout = ParseReportDescriptor(descriptor.data(), descriptor.size());
    if (!h->layout.valid) {
      Fail(EINVAL, "read the report descriptor of " + node->devnode);
      return false;
    }
    h->fd.reset(::open(node->devnode.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!h->fd) {
      Fail(errno, "open " + node->devnode);
      return false;
    }
    h->wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!h->wake) {
      Fail(errno, "eventfd");
      return false;
    }
    h->devnode = node->devnode;
    h->vid = node->identity.vid;
    h->pid = node->identity.pid;
    h->manufacturer = Utf8ToUtf16(node->identity.manufacturer);
    out.path = Utf8ToUtf16(node->identity.path);
    out.instance_id = Utf8ToUtf16(node->identity.instance_id);
    out.usb_device = node->identity.usb_device;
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
    length = ReadBufferLength(h->layout);
    return true;
  }

  HidReadStatus ReadData(int32_t handle, uint8_t* buffer, uint32_t length, uint32_t& bytesRead,
                         uint32_t timeoutMs) override {
    bytesRead = 0;
    auto h = handles_.Find(handle);
    if (!h || h->closed) return HidReadStatus::Gone;
    // Without report ids the report goes in after a 0, so byte 0 is always the report id.
    const bool prefix = !h->layout.uses_report_ids;
    if (length < (prefix ? 2u : 1u)) return HidReadStatus::Failed;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      pollfd fds[2] = {{h->fd.get(), POLLIN, 0}, {h->wake.get(), POLLIN, 0}};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      int r = poll(fds, 2, static_cast<int>(std::max<int64_t>(0, left.count())));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        h->Failed("poll", std::strerror(errno));
        return HidReadStatus::Failed;
      }
      if (r == 0) return HidReadStatus::TimedOut;
      if (fds[1].revents || h->closed) return HidReadStatus::Gone;
      // A hidraw node hangs up when its device is unplugged; data still queued is read first.
      if (!(fds[0].revents & POLLIN)) return HidReadStatus::Gone;
      ssize_t n = ::read(h->fd.get(), buffer + (prefix ? 1 : 0), length - (prefix ? 1 : 0));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) {
        const int error = errno;
        h->Failed("read", std::strerror(error));
        return ReadErrnoStatus(error);
      }
      if (n == 0) return HidReadStatus::Gone;  // end of file: nothing more will come
      if (prefix) buffer[0] = 0;
      bytesRead = static_cast<uint32_t>(n) + (prefix ? 1 : 0);
      return HidReadStatus::Ok;
    }
  }

  bool WriteData(int32_t handle, const uint8_t* data, uint32_t length) override {
    auto h = handles_.Find(handle);
    if (!h || h->closed || length == 0) return false;
    std::vector<uint8_t> report(data, data + length);
    // hidraw takes the report id in byte 0, and a 0 there when the device uses none.
    if (!h->layout.uses_report_ids) report[0] = 0;
    for (;;) {
      ssize_t n = ::write(h->fd.get(), report.data(), report.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd p{h->fd.get(), POLLOUT, 0};
        const int r = poll(&p, 1, kWriteWaitMs);
        if (r > 0 && (p.revents & POLLOUT)) continue;
        if (r < 0) h->Failed("poll", std::strerror(errno));
        else h->Failed("write", std::strerror(EAGAIN));  // no room came within the wait
        return false;
      }
      if (n < 0) {
        h->Failed("write", std::strerror(errno));
        return false;
      }
      // A short write sent no whole report.
      if (n == static_cast<ssize_t>(report.size())) return true;
      h->Failed("write", "sent " + std::to_string(n) + " of " + std::to_string(report.size()) + " bytes");
      return false;
    }
  }

  // The node itself closes when the last reader or writer lets go of it.
  void CloseDevice(int32_t handle) override { handles_.Close(handle); }

  HidOpenError LastOpenError() override {
    std::lock_guard<std::mutex> guard(lock_);
    return last_error_;
  }

  std::string LastIoError(int32_t handle) override {
    auto h = handles_.Find(handle);
    if (!h) return {};
    std::lock_guard<std::mutex> guard(h->error_lock);
    return h->io_error;
  }

 private:
  static constexpr int kWriteWaitMs = 1000;

  std::optional<HidrawNode> NodeAt(const std::u16string& manufacturer, int index) {
    if (index < 0) return std::nullopt;
    udev::Context u = udev::NewContext();
    if (!u) return std::nullopt;
    const std::string wanted = Utf16ToUtf8(manufacturer);
    int seen = 0;
    for (auto& node : ListHidrawNodes(u.get()))
      if (node.identity.manufacturer == wanted && seen++ == index) return std::move(node);
    return std::nullopt;
  }

  void Fail(int error, const std::string& what) {
    std::lock_guard<std::mutex> guard(lock_);
    last_error_ = {error, OsErrorText(what, error)};
  }

  HidHandleTable<RawHandle> handles_;
  std::mutex lock_;  // guards last_error_
  HidOpenError last_error_;
};

}  // namespace

HidAccess& HidrawHid() {
  static HidrawAccess* const backend = new HidrawAccess;  // outlives every library thread
  return *backend;
}

}  // namespace vorn::linuxhid
