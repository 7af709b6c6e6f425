#include "VornUSBHID.h"

#include <cassert>

#include "CodePage.h"

namespace vorn {
namespace {

// How deep the current thread is inside a stored callback: a shutdown from there must not
// join threads that may be waiting for the callback lock it holds.
thread_local int callbackDepth = 0;

// Built when the library is loaded and never destroyed: library threads may still run while
// the process exits.
VornUSBHID* const theObject = new VornUSBHID;

}  // namespace

VornUSBHID& TheHid() { return *theObject; }

template <typename Fn>
void VornUSBHID::CallWithCallbackLock(Fn&& fn) {
  assert(!DeviceLock.HeldByThisThread());  // CallbackLock comes first; a callback may call any function
  std::lock_guard<std::recursive_mutex> guard(CallbackLock);
  ++callbackDepth;
  try {
    fn();
  } catch (...) {
    // A client's exception must not end a library thread or unwind through the library.
  }
  --callbackDepth;
}

bool InsideCallback() { return callbackDepth > 0; }

void VornUSBHID::SetLastError(const std::string& utf8) {
  std::lock_guard<DeviceMutex> guard(DeviceLock);
  last_error_ = Utf8ToAnsi(utf8);
}

std::string VornUSBHID::GetLastError() {
  std::lock_guard<DeviceMutex> guard(DeviceLock);
  return last_error_;
}

void VornUSBHID::EmitDeviceChange() {
  HwDeviceMap snapshot;
  uint64_t seq;
  {
    std::lock_guard<DeviceMutex> guard(DeviceLock);
    snapshot = hw_device_map;
    seq = ++device_seq_;
  }
  CallWithCallbackLock([&] {
    // A snapshot older than one already delivered would show a past state as current.
    if (seq < delivered_device_seq_) return;
    delivered_device_seq_ = seq;
    DeviceChangeCallback callback = device_change_callback_;  // survives a re-registration from inside
    if (callback) callback(snapshot);
  });
}

void VornUSBHID::EmitPartChange() {
  HwPartMap snapshot;
  uint64_t seq;
  {
    std::lock_guard<DeviceMutex> guard(DeviceLock);
    for (const auto& [path, parts] : hw_part_map) {
      HwDeviceParts complete;
      for (const auto& [type, part] : parts)
        if (part.info_complete) complete.emplace(type, part);
      if (!complete.empty()) snapshot.emplace(path, std::move(complete));
    }
    seq = ++part_seq_;
  }
  CallWithCallbackLock([&] {
    if (seq < delivered_part_seq_) return;
    delivered_part_seq_ = seq;
    PartChangeCallback callback = part_change_callback_;
    if (callback) callback(snapshot);
  });
}

void VornUSBHID::EmitData(const std::string& path, const std::vector<uint8_t>& report) {
  CallWithCallbackLock([&] {
    DataCallback callback = data_callback_;
    if (callback) callback(path, report);
  });
}

void VornUSBHID::EmitInputData(const std::string& path, const DIJOYSTATE2& state) {
  CallWithCallbackLock([&] {
    InputDataCallback callback = input_data_callback_;
    if (callback) callback(path, state);
  });
}

void VornUSBHID::EmitUpdateProgress(double percent, _UPDATE_REMIND remind) {
  CallWithCallbackLock([&] {
    UpdateProgressCallback callback = update_progress_callback_;
    if (callback) callback(percent, remind);
  });
}

void VornUSBHID::DropCallbacks() {
  std::lock_guard<std::recursive_mutex> guard(CallbackLock);
  data_callback_ = nullptr;
  input_data_callback_ = nullptr;
  part_change_callback_ = nullptr;
  device_change_callback_ = nullptr;
  update_progress_callback_ = nullptr;
}

int VornUSBHID::CB_Data(DataCallback callback) {
  std::lock_guard<std::recursive_mutex> guard(CallbackLock);
  data_callback_ = std::move(callback);
  return 0;
}

int VornUSBHID::CB_InputData(InputDataCallback callback) {
  std::lock_guard<std::recursive_mutex> guard(CallbackLock);
  input_data_callback_ = std::move(callback);
  return 0;
}

int VornUSBHID::CB_UpdateProgress(UpdateProgressCallback callback) {
  std::lock_guard<std::recursive_mutex> guard(CallbackLock);
  update_progress_callback_ = std::move(callback);
  return 0;
}

int VornUSBHID::CB_PartChange(PartChangeCallback callback) {
  {
    std::lock_guard<std::recursive_mutex> guard(CallbackLock);
    part_change_callback_ = std::move(callback);
  }
  EmitPartChange();
  return 0;
}

int VornUSBHID::CB_DeviceChange(DeviceChangeCallback callback) {
  {
    std::lock_guard<std::recursive_mutex> guard(CallbackLock);
    device_change_callback_ = std::move(callback);
  }
  EmitDeviceChange();
  return 0;
}

}  // namespace vorn

VornHID* NewVornHID() { return &vorn::TheHid(); }
