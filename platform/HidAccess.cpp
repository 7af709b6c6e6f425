#include "HidAccess.h"

#include <atomic>

#include "LinuxBackends.h"
#include "SimBackends.h"
#include "SimLink.h"
#include "UniqueFd.h"

namespace vorn {
namespace {

// Scans and opens go to the backend of the current setting; a handle stays with the backend
// that opened it.
class SelectedHidAccess final : public HidAccess {
 public:
  bool FindByManufacturerName(const std::u16string& manufacturer, int index) override {
    return Current().FindByManufacturerName(manufacturer, index);
  }
  bool OpenByManufacturerName(const std::u16string& manufacturer, int index, HidOpenedDevice& out) override {
    return Current().OpenByManufacturerName(manufacturer, index, out);
  }
  bool GetDeviceVidPid(int32_t handle, uint16_t& vendorId, uint16_t& productId) override {
    return Owner(handle).GetDeviceVidPid(handle, vendorId, productId);
  }
  bool GetDeviceManufacturer(int32_t handle, char16_t* buffer, size_t chars) override {
    return Owner(handle).GetDeviceManufacturer(handle, buffer, chars);
  }
  bool GetReadBufferMaxLength(int32_t handle, uint32_t& length) override {
    return Owner(handle).GetReadBufferMaxLength(handle, length);
  }
  HidReadStatus ReadData(int32_t handle, uint8_t* buffer, uint32_t length, uint32_t& bytesRead,
                         uint32_t timeoutMs) override {
    return Owner(handle).ReadData(handle, buffer, length, bytesRead, timeoutMs);
  }
  bool WriteData(int32_t handle, const uint8_t* data, uint32_t length) override {
    return Owner(handle).WriteData(handle, data, length);
  }
  void CloseDevice(int32_t handle) override { Owner(handle).CloseDevice(handle); }
  HidOpenError LastOpenError() override { return Current().LastOpenError(); }
  std::string LastIoError(int32_t handle) override { return Owner(handle).LastIoError(handle); }

 private:
  HidAccess& Current() { return sim::Active() ? sim::SimHid() : linuxhid::HidrawHid(); }
  HidAccess& Owner(int32_t handle) { return sim::OwnsHidHandle(handle) ? sim::SimHid() : linuxhid::HidrawHid(); }
};

}  // namespace

int32_t NewHidHandle() {
  static std::atomic<int32_t> next{1};
  return next.fetch_add(1);
}

std::string UnservedSimFolder() {
  if (!sim::Active()) return "";
  const std::string folder = sim::Folder();
  return UniqueFd(sim::Connect(folder)) ? "" : folder;
}

HidAccess& Hid() {
  static SelectedHidAccess* const selected = new SelectedHidAccess;  // outlives every library thread
  return *selected;
}

}  // namespace vorn
