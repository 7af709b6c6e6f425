// The joystick reader: every attached game controller gets a record and an input thread.
#include <cerrno>
#include <mutex>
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

// A record's controller as the records hand it out. Copies of a record live on in callers'
// maps for as long as they like, so the backend's device is held here and let go of when
// its input thread ends: what the backend keeps running or open for a controller then ends
// with the open that made it. Afterwards the controller reads as gone.
class HeldJoystickDevice final : public JoystickDevice {
 public:
  explicit HeldJoystickDevice(std::shared_ptr<JoystickDevice> device) : device_(std::move(device)) {}

  void Release() {
    std::shared_ptr<JoystickDevice> gone;
    std::lock_guard<std::mutex> guard(lock_);
    gone.swap(device_);
  }

  std::u16string InterfacePath() override {
    return With(std::u16string(), [](JoystickDevice& d) { return d.InterfacePath(); });
  }
  bool GetCapabilities(JoystickCaps& caps) override {
    return With(false, [&](JoystickDevice& d) { return d.GetCapabilities(caps); });
  }
  bool SetAxisRange(int32_t min, int32_t max) override {
    return With(false, [&](JoystickDevice& d) { return d.SetAxisRange(min, max); });
  }
  bool ObjectUsageAtOffset(uint32_t offset, uint32_t& usage) override {
    return With(false, [&](JoystickDevice& d) { return d.ObjectUsageAtOffset(offset, usage); });
  }
  bool Acquire() override {
    return With(false, [](JoystickDevice& d) { return d.Acquire(); });
  }
  bool Poll() override {
    return With(false, [](JoystickDevice& d) { return d.Poll(); });
  }
  bool GetState(DIJOYSTATE2& state) override {
    return With(false, [&](JoystickDevice& d) { return d.GetState(state); });
  }
  void Unacquire() override {
    With(0, [](JoystickDevice& d) {
      d.Unacquire();
      return 0;
    });
  }

 private:
  template <typename R, typename Fn>
  R With(R released, Fn&& fn) {
    std::lock_guard<std::mutex> guard(lock_);
    return device_ ? fn(*device_) : released;
  }

  std::mutex lock_;  // guards device_
  std::shared_ptr<JoystickDevice> device_;
};

}  // namespace

int VornUSBHID::EnumInputDevices(std::vector<GUID>* present) {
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
  if (present)
    for (const JoystickInstance& instance : instances) present->push_back(instance.instance_guid);
  for (const JoystickInstance& instance : instances)
    if (!OnInputDeviceFound(instance)) break;
  return 0;
}

bool VornUSBHID::OnInputDeviceFound(const JoystickInstance& instance) {
  // A controller read already is not opened again at every arrival.
  for (const auto& [path, record] : hw_device_map)
    if (record.input_device && record.guid_instance == instance.instance_guid) return true;
  std::shared_ptr<JoystickDevice> created = direct_input_->CreateDevice(instance.instance_guid);
  if (!created) {
    SetLastError(hid_text::kInputDeviceCreateFailed + std::to_string(errno));
    return false;  // ends the enumeration
  }
  const std::string path = Utf16ToAnsi(created->InterfacePath());
  auto existing = hw_device_map.find(path);
  if (existing != hw_device_map.end() && existing->second.input_device) return true;  // bound already
  auto device = std::make_shared<HeldJoystickDevice>(std::move(created));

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
    StartWorker([this, path, device] {
      InputThread(path, device);
      device->Release();
    });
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
