// The joystick reader: every attached game controller gets a record, and one input thread
// reads them all on one cycle.
#include <poll.h>

#include <cassert>
#include <cerrno>
#include <mutex>
#include <string>

#include "Clock.h"
#include "CodePage.h"
#include "Texts.h"
#include "VornUSBHID.h"

namespace vorn {
namespace {

constexpr uint32_t kUsageDial = 0x37;
constexpr uint32_t kInputCycleMs = 1;

}  // namespace

// A record's controller as the records hand it out. Copies of a record live on in callers'
// maps for as long as they like, so the backend's device is held here and let go of when the
// input thread stops reading it (its record erased, or the close): what the backend keeps
// running or open for a controller then ends with the open that made it. Afterwards the
// controller reads as gone.
class HeldJoystickDevice final : public JoystickDevice {
 public:
  explicit HeldJoystickDevice(std::shared_ptr<JoystickDevice> device) : device_(std::move(device)) {}

  void Release() {
    std::shared_ptr<JoystickDevice> gone;
    std::lock_guard<std::mutex> guard(lock_);
    gone.swap(device_);
  }

  // Whether the controller's handle hung up or is gone, asked without reading it: its input
  // thread may be polling it now. False when its backend has no handle to ask.
  bool HungUp() {
    return With(false, [](JoystickDevice& d) {
      pollfd handle{d.ReadyHandle(), 0, 0};
      return handle.fd >= 0 && ::poll(&handle, 1, 0) > 0 && (handle.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    });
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
  int ReadyHandle() override {
    return With(-1, [](JoystickDevice& d) { return d.ReadyHandle(); });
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
  // A controller that cannot be opened leaves its text in the last error and the next is
  // tried: every arrival enumerates again in the same order, so stopping there would keep
  // the controllers after it out for good.
  if (present)
    for (const JoystickInstance& instance : instances) present->push_back(instance.instance_guid);
  for (const JoystickInstance& instance : instances) OnInputDeviceFound(instance);
  return 0;
}

bool VornUSBHID::DropController(const std::string& path) {
  assert(DeviceLock.HeldByThisThread());
  auto record = hw_device_map.find(path);
  if (record == hw_device_map.end()) return false;
  record->second.input_device.reset();
  if (record->second.handle != 0 || hw_part_map.count(path)) return false;  // its HID side stays
  hw_device_map.erase(record);
  return true;
}

bool VornUSBHID::HasLiveController(const std::string& path) {
  assert(DeviceLock.HeldByThisThread());
  auto record = hw_device_map.find(path);
  if (record == hw_device_map.end() || !record->second.input_device) return false;
  auto* held = dynamic_cast<HeldJoystickDevice*>(record->second.input_device.get());
  if (!held || !held->HungUp()) return true;
  DropController(path);
  return false;
}

bool VornUSBHID::OnInputDeviceFound(const JoystickInstance& instance) {
  // A controller read already is not opened again at every arrival. One replugged while
  // nothing was heard keeps its GUID and path, so its binding is asked whether it still
  // lives: a dead one is let go of and the controller bound afresh.
  for (const auto& [path, record] : hw_device_map) {
    if (!record.input_device || record.guid_instance != instance.instance_guid) continue;
    if (HasLiveController(std::string(path))) return true;
    break;  // the record may be gone
  }
  std::shared_ptr<JoystickDevice> created = direct_input_->CreateDevice(instance.instance_guid);
  if (!created) {
    SetLastError(hid_text::kInputDeviceCreateFailed + std::to_string(errno));
    return false;
  }
  const std::string path = Utf16ToAnsi(created->InterfacePath());
  if (HasLiveController(path)) return true;  // bound already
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
  // On whole milliseconds, so that a consumer's cycle can follow it (PeriodicSleep::WholeMsNs).
  PeriodicSleep cycle(kInputCycleMs, PeriodicSleep::WholeMsNs());
  std::vector<pollfd> handles;
  Lock lk(DeviceLock);
  for (;;) {
    // One system call finds the controllers that have something to take in; the others keep
    // their state. A handle stays open until this thread lets its device go.
    handles.clear();
    bool any = false;
    for (const auto& c : set->controllers) {
      handles.push_back({c->ready_handle, POLLIN, 0});
      any = any || c->ready_handle >= 0;
    }
    if (any) {
      lk.unlock();
      const bool polled = ::poll(handles.data(), handles.size(), 0) >= 0;
      lk.lock();
      for (size_t i = 0; i < handles.size(); ++i)
        set->controllers[i]->ready = !polled || handles[i].fd < 0 || handles[i].revents != 0;
    }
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
        gone->device->Release();  // what a kept copy of the record holds reads as gone
        gone.reset();
        lk.lock();
        continue;
      }
      if (!c.acquired) {
        c.device->Acquire();
        uint32_t usage = 0;
        c.swap_sliders = c.device->ObjectUsageAtOffset(kFirstSliderOffset, usage) && usage == kUsageDial;
        c.ready_handle = c.device->ReadyHandle();
        c.acquired = true;
      }
      lk.unlock();
      const bool polled = !c.ready || c.device->Poll();
      lk.lock();
      if (!polled || !c.device->GetState(c.state)) {
        // Hung up or gone (unplugged, or its backend lost it): its last state is not
        // delivered as current. The record is let go of, so that the next scan binds the
        // controller found again; one that was only the controller's leaves the map.
        record = hw_device_map.find(c.path);
        if (record != hw_device_map.end() && record->second.input_device == c.device && DropController(c.path)) {
          lk.unlock();
          EmitDeviceChange();
          lk.lock();
        }
        continue;  // let go of at the top of the loop
      }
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
