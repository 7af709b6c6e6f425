// What the HID access backends share: the open device a handle stands for, and the table
// of handles. A handle's device object lives as long as a reader or writer still holds it,
// so that a close from another thread never pulls a descriptor from under a read; the close
// marks it closed and wakes a read that waits on it.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "HidAccess.h"
#include "UniqueFd.h"

namespace vorn {

struct HidHandleBase {
  UniqueFd fd;
  UniqueFd wake;  // eventfd: a close ends a read that waits
  std::atomic<bool> closed{false};
  uint16_t vid = 0, pid = 0;
  std::u16string manufacturer;
  virtual ~HidHandleBase() = default;
};

template <class Handle>
class HidHandleTable {
 public:
  // A new handle number for the device.
  int32_t Add(std::shared_ptr<Handle> device) {
    const int32_t handle = NewHidHandle();
    std::lock_guard<std::mutex> guard(lock_);
    handles_[handle] = std::move(device);
    return handle;
  }

  std::shared_ptr<Handle> Find(int32_t handle) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second;
  }

  // Takes the handle out, marks its device closed and wakes a read waiting on it; the
  // device, nullptr for an unknown handle.
  std::shared_ptr<Handle> Close(int32_t handle) {
    std::shared_ptr<Handle> device;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = handles_.find(handle);
      if (it == handles_.end()) return nullptr;
      device = std::move(it->second);
      handles_.erase(it);
    }
    device->closed = true;
    uint64_t one = 1;
    (void)!::write(device->wake.get(), &one, sizeof one);
    return device;
  }

  bool VidPid(int32_t handle, uint16_t& vendorId, uint16_t& productId) {
    auto device = Find(handle);
    if (!device) return false;
    vendorId = device->vid;
    productId = device->pid;
    return true;
  }

  // The manufacturer string, cut to fit chars with its terminating NUL.
  bool Manufacturer(int32_t handle, char16_t* buffer, size_t chars) {
    auto device = Find(handle);
    if (!device || chars == 0) return false;
    size_t n = std::min(device->manufacturer.size(), chars - 1);
    std::copy_n(device->manufacturer.data(), n, buffer);
    buffer[n] = u'\0';
    return true;
  }

 private:
  std::mutex lock_;
  std::unordered_map<int32_t, std::shared_ptr<Handle>> handles_;
};

}  // namespace vorn
