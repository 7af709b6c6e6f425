// The joystick reader: every attached game controller gets a record, and one input thread
// reads them all on one cycle.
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
  // Joins the running input thread's cycle, or starts the thread when none runs.
  auto controller = std::make_unique<InputController>();
  controller->path = path;
  controller->device = device;
  if (input_set_) {
    input_set_->controllers.push_back(std::move(controller));
    return true;
  }
  auto set = std::make_shared<InputSet>();
  set->controllers.push_back(std::move(controller));
  running_input_threads++;
  try {
    StartWorker([this, set] {
      InputThread(set);
      running_input_threads--;
    });
    input_set_ = set;
  } catch (const std::system_error&) {
    running_input_threads--;
    SetLastError(hid_text::kInputThreadFailed);
  }
  return true;
}

void VornUSBHID::InputThread(std::shared_ptr<InputSet> set) {
  PeriodicSleep cycle(kInputCycleMs);
  Lock lk(DeviceLock);
  for (;;) {
    // The list grows at its end while the lock is released; only this thread shortens it.
    for (size_t i = 0; i < set->controllers.size();) {
      InputController& c = *set->controllers[i];
      // A controller is read as long as its record lasts, and only for the device bound to it.
      auto record = hw_device_map.find(c.path);
      if (record == hw_device_map.end() || record->second.input_device != c.device) {
        c.device->Unacquire();
        std::unique_ptr<InputController> gone = std::move(set->controllers[i]);
        set->controllers.erase(set->controllers.begin() + static_cast<long>(i));
        lk.unlock();
        gone.reset();  // releases the device object
        lk.lock();
        continue;
      }
      if (!c.acquired) {
        c.device->Acquire();
        uint32_t usage = 0;
        c.swap_sliders = c.device->ObjectUsageAtOffset(kFirstSliderOffset, usage) && usage == kUsageDial;
        c.acquired = true;
      }
      lk.unlock();
      c.device->Poll();
      lk.lock();
      c.device->GetState(c.state);
      lk.unlock();
      DIJOYSTATE2 delivered = c.state;
      if (c.swap_sliders) std::swap(delivered.rglSlider[0], delivered.rglSlider[1]);
      EmitInputData(c.path, delivered);
      lk.lock();
      ++i;
    }
    if (set->controllers.empty()) {
      if (input_set_ == set) input_set_.reset();  // the next binding starts a thread of its own
      return;
    }
    lk.unlock();
    cycle.Wait();
    lk.lock();
  }
}

}  // namespace vorn
