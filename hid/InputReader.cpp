// The joystick reader: every attached game controller gets a record and an input thread.
#include <cerrno>
#include <string>

#include "Clock.h"
#include "CodePage.h"
#include "Texts.h"
#include "VornUSBHID.h"

namespace vorn {
namespace {

constexpr uint32_t kFirstSliderOffset = 24;
constexpr uint32_t kUsageDial = 0x37;
constexpr uint32_t kInputCycleMs = 1;

}  // namespace

int VornUSBHID::EnumInputDevices() {
  if (!direct_input_) {
    direct_input_ = CreateJoystickInput();
    if (!direct_input_) {
      SetLastError(hid_text::kDirectInputCreateFailed);
      return -1;
    }
  }
  std::vector<JoystickInstance> instances;
  if (!direct_input_->EnumDevices(instances)) {
    SetLastError(hid_text::kDirectInputEnumFailed);
    return -1;
  }
  // A controller that cannot be opened leaves its text in the last error and the next is
  // tried: every arrival enumerates again in the same order, so stopping there would keep
  // the controllers after it out for good.
  for (const JoystickInstance& instance : instances) OnInputDeviceFound(instance);
  return 0;
}

bool VornUSBHID::OnInputDeviceFound(const JoystickInstance& instance) {
  // A controller read already is not opened again at every arrival.
  for (const auto& [path, record] : hw_device_map)
    if (record.input_device && record.guid_instance == instance.instance_guid) return true;
  std::shared_ptr<JoystickDevice> device = direct_input_->CreateDevice(instance.instance_guid);
  if (!device) {
    SetLastError(hid_text::kInputDeviceCreateFailed + std::to_string(errno));
    return false;
  }
  const std::string path = Utf16ToAnsi(device->InterfacePath());
  auto existing = hw_device_map.find(path);
  if (existing != hw_device_map.end() && existing->second.input_device) return true;  // bound already

  HwDeviceInfo& record = hw_device_map[path];
  record.guid_instance = instance.instance_guid;
  record.str_guid_instance = FormatGuidText(instance.instance_guid);
  record.path = path;
  record.input_device = device;
  record.pid = instance.product_guid.Data1 >> 16;
  record.vid = instance.product_guid.Data1 & 0xFFFF;
  record.product_name = Utf8ToAnsi(instance.product_name);
  JoystickCaps caps;
  device->GetCapabilities(caps);
  record.axis_number = caps.axes;
  record.button_number = caps.buttons;
  record.cap_number = caps.povs;
  device->SetAxisRange(0, 65535);
  try {
    StartWorker([this, path, device] { InputThread(path, device); });
  } catch (const std::system_error&) {
    SetLastError(hid_text::kInputThreadFailed);
  }
  return true;
}

void VornUSBHID::InputThread(std::string path, std::shared_ptr<JoystickDevice> device) {
  device->Acquire();
  uint32_t usage = 0;
  const bool swapSliders = device->ObjectUsageAtOffset(kFirstSliderOffset, usage) && usage == kUsageDial;
  DIJOYSTATE2 state{};  // kept between cycles: a failed read delivers the last state again
  PeriodicSleep cycle(kInputCycleMs);
  Lock lk(DeviceLock);
  for (;;) {
    // The thread lives as long as its record, and only for the device it was started for.
    auto record = hw_device_map.find(path);
    if (record == hw_device_map.end() || record->second.input_device != device) break;
    lk.unlock();
    device->Poll();
    device->GetState(state);  // only this thread uses the device object
    DIJOYSTATE2 delivered = state;
    if (swapSliders) std::swap(delivered.rglSlider[0], delivered.rglSlider[1]);
    EmitInputData(path, delivered);
    cycle.Wait();
    lk.lock();
  }
  device->Unacquire();
}

}  // namespace vorn
