// Opening and closing the devices, plug and unplug, USB locations.
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <future>
#include <optional>
#include <set>

#include "Clock.h"
#include "CodePage.h"
#include "NotificationBatch.h"
#include "Texts.h"
#include "UsbLocations.h"
#include "VornUSBHID.h"

namespace vorn {
namespace {

constexpr int kOpenAttempts = 5;            // a device that will not open is skipped after these
constexpr uint32_t kOpenRetryPauseMs = 20;
constexpr uint32_t kRegisterPauseMs = 100;  // before the part query of a newly opened device
constexpr int kNotifierWaitMs = 100;        // wake-up of the notification loop to look at RunFlag
constexpr auto kNotifierReadyWait = std::chrono::seconds(2);

const std::u16string& ManufacturerWide() {
  static const std::u16string name = Utf8ToUtf16(ManufacturerName);
  return name;
}

}  // namespace

void VornUSBHID::StartWorker(std::function<void()> body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([body = std::move(body), done] {
    body();
    done->store(true);
  });
  workers_.push_back({std::move(t), std::move(done)});
}

void VornUSBHID::ReapWorkers() {
  assert(DeviceLock.HeldByThisThread());
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      it->thread.join();  // finished: returns at once
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void VornUSBHID::JoinPending() {
  if (InsideCallback()) return;
  std::vector<std::thread> pending;
  {
    std::lock_guard<DeviceMutex> guard(DeviceLock);
    pending.swap(pending_joins_);
  }
  for (auto& t : pending)
    if (t.joinable()) t.join();
}

void VornUSBHID::Shutdown(Lock& lk) {
  run_flag = false;
  ++opening;  // ends every thread of the opening, also one that a nested open would keep going
  info_codes.clear();
  hw_part_map.clear();  // every reader ends at its next look
  for (auto& [path, device] : hw_device_map)
    if (device.handle != 0) Hid().CloseDevice(device.handle);  // wakes its reader
  hw_device_map.clear();  // the input thread ends at its next look
  input_set_.reset();     // and a later binding starts a thread of its own
  readers_.clear();
  usb_devices_.clear();
  answer_counts_.clear();
  direct_input_.reset();
  if (notifier_) notifier_->Wake();
  notifier_.reset();
  std::vector<std::thread> threads;
  if (heartbeat_thread_.joinable()) threads.push_back(std::move(heartbeat_thread_));
  if (notification_thread_.joinable()) threads.push_back(std::move(notification_thread_));
  for (auto& w : workers_) threads.push_back(std::move(w.thread));
  workers_.clear();
  if (InsideCallback()) {
    // Those threads may be waiting for the callback lock this thread holds; the next call
    // from outside a callback joins them.
    for (auto& t : threads) pending_joins_.push_back(std::move(t));
    return;
  }
  lk.unlock();
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) t.detach();  // a library thread closing: it ends by itself
    else t.join();
  }
  lk.lock();
}

bool VornUSBHID::OpenWithRetry(int index, HidOpenedDevice& opened) {
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    if (attempt > 0) SleepMs(kOpenRetryPauseMs);
    if (Hid().OpenByManufacturerName(ManufacturerWide(), index, opened)) return true;
  }
  SetLastError(hid_text::kOpenFailed);
  return false;
}

bool VornUSBHID::HasLiveReader(const std::string& path) const {
  auto device = hw_device_map.find(path);
  auto reader = readers_.find(path);
  return device != hw_device_map.end() && reader != readers_.end() && device->second.handle != 0 &&
         reader->second == device->second.handle;
}

void VornUSBHID::RegisterOpenedDevice(Lock& lk, const HidOpenedDevice& opened) {
  const std::string path = Utf16ToAnsi(opened.path);
  hw_part_map[path].clear();
  part_limit_told_.erase(path);
  HwDeviceInfo& device = hw_device_map[path];
  if (device.handle != 0 && device.handle != opened.handle) Hid().CloseDevice(device.handle);
  device.query_time = ClockMs();
  device.handle = opened.handle;
  device.path = path;
  device.instance_id = Utf16ToAnsi(opened.instance_id);
  usb_devices_[path] = opened.usb_device;
  uint16_t vid = 0, pid = 0;
  Hid().GetDeviceVidPid(opened.handle, vid, pid);
  device.vid = vid;
  device.pid = pid;
  char16_t manufacturer[260] = {};
  Hid().GetDeviceManufacturer(opened.handle, manufacturer, 260);
  device.vendor_name = Utf16ToAnsi(manufacturer);
  device.online_time = ClockMs();
  readers_[path] = opened.handle;
  int32_t handle = opened.handle;
  StartWorker([this, path, handle] { ReadThread(path, handle); });
  lk.unlock();
  SleepMs(kRegisterPauseMs);
  QueryParts(handle);
  lk.lock();
}

int VornUSBHID::OpenDevices() {
  DropCallbacks();
  JoinPending();
  Lock lk(DeviceLock);
  // A second opening first ends everything the earlier one started.
  Shutdown(lk);
  hw_part_map.clear();
  hw_device_map.clear();
  info_codes.clear();
  run_flag = true;
  const uint64_t mine = opening;

  if (!heartbeat_thread_.joinable()) {
    running_heartbeats++;
    try {
      heartbeat_thread_ = std::thread([this, mine] { HeartbeatThread(mine); });
    } catch (const std::system_error&) {
      running_heartbeats--;
      SetLastError(hid_text::kHeartbeatThreadFailed);
      return -1;
    }
  }
  if (!notification_thread_.joinable()) {
    auto notifier = std::shared_ptr<DeviceNotifier>(CreateDeviceNotifier());
    auto ready = std::make_shared<std::promise<bool>>();
    std::future<bool> started = ready->get_future();
    running_notifiers++;
    try {
      notification_thread_ =
          std::thread([this, mine, notifier, ready] { NotificationThread(mine, notifier, ready); });
    } catch (const std::system_error&) {
      running_notifiers--;
      SetLastError(hid_text::kNotificationThreadFailed);
      return -1;
    }
    notifier_ = notifier;
    // The joystick reader and the first plug need the notification loop in place.
    started.wait_for(kNotifierReadyWait);
  }

  EnumInputDevices();

  for (int index = 0;; ++index) {
    if (!Hid().FindByManufacturerName(ManufacturerWide(), index)) break;
    HidOpenedDevice opened;
    if (!OpenWithRetry(index, opened)) continue;
    RegisterOpenedDevice(lk, opened);
    if (!IsCurrent(mine)) return 0;  // closed (or opened again) during the part query
  }
  UpdateUsbLocations(ReadUsbLocations());
  lk.unlock();
  EmitDeviceChange();
  return 0;
}

int VornUSBHID::CloseDevices() {
  JoinPending();
  Lock lk(DeviceLock);
  Shutdown(lk);
  return 0;
}

void VornUSBHID::NotificationThread(uint64_t mine, std::shared_ptr<DeviceNotifier> notifier,
                                    std::shared_ptr<std::promise<bool>> ready) {
  // Counted by OpenDevices when it starts the thread; the count drops when the thread ends.
  struct Leave {
    std::atomic<int>& count;
    ~Leave() { count--; }
  } leave{running_notifiers};
  // Why a notifier did not start goes to stderr once for each reason, not at every retry.
  std::string told;
  auto start = [&told](DeviceNotifier& n) {
    if (n.Start()) return true;
    const std::string why = n.LastError();
    if (!why.empty() && why != told) std::fprintf(stderr, "VornHID: the device notifier did not start: %s\n", why.c_str());
    told = why;
    return false;
  };
  ready->set_value(start(*notifier));
  for (;;) {
    DeviceNotification event;
    DeviceNotifier::WaitResult r = notifier->Wait(event, kNotifierWaitMs);
    {
      std::lock_guard<DeviceMutex> guard(DeviceLock);
      if (!IsCurrent(mine)) return;
    }
    if (r == DeviceNotifier::WaitResult::Failed) {
      // The source went away (or never came): subscribe again, then look for what changed
      // while nothing was heard.
      SleepMs(kNotifierWaitMs);
      auto fresh = std::shared_ptr<DeviceNotifier>(CreateDeviceNotifier());
      if (!start(*fresh)) continue;
      {
        std::lock_guard<DeviceMutex> guard(DeviceLock);
        if (!IsCurrent(mine)) return;
        notifier_ = fresh;
      }
      notifier = std::move(fresh);
      OnArrival(mine, {}, true);
      continue;
    }
    if (r != DeviceNotifier::WaitResult::Notification) continue;
    // Everything queued behind it is handled with it, against the world as it is now.
    NotificationBatch batch;
    DeviceNotifier::WaitResult more;
    do {
      // Interface names are compared in lower case, whole (no truncation).
      batch.Add(AsciiLower(Utf16ToAnsi(event.interface_name)), event.kind == DeviceNotification::Kind::Arrival);
    } while ((more = notifier->Wait(event, 0)) == DeviceNotifier::WaitResult::Notification);
    if (more == DeviceNotifier::WaitResult::Woken) notifier->Wake();  // kept for the loop's look at RunFlag
    for (const std::string& name : batch.removed) OnRemoval(mine, name);
    if (!batch.arrived.empty()) OnArrival(mine, batch.arrived);
  }
}

void VornUSBHID::OnArrival(uint64_t mine, const std::vector<std::string>& names, bool everything) {
  // The input thread needs DeviceLock every cycle: it is held only while the maps change, and
  // the scan, which opens every device of the maker, and the USB locations go without it.
  std::vector<GUID> controllers;
  bool controllersKnown = false;
  {
    Lock lk(DeviceLock);
    if (!IsCurrent(mine)) return;
    ReapWorkers();
    controllersKnown = EnumInputDevices(&controllers) == 0;
  }
  SleepMs(1);
  std::set<std::string> found;
  std::vector<HidOpenedDevice> arrived;
  for (int index = 0;; ++index) {
    if (!Hid().FindByManufacturerName(ManufacturerWide(), index)) break;
    SleepMs(1);
    HidOpenedDevice opened;
    if (!OpenWithRetry(index, opened)) continue;
    // Only the arrived devices are kept; every other handle of the scan is closed again.
    const std::string path = Utf16ToAnsi(opened.path);
    found.insert(path);
    if (everything || std::find(names.begin(), names.end(), path) != names.end()) arrived.push_back(opened);
    else Hid().CloseDevice(opened.handle);
  }
  const std::optional<UsbLocationMap> locations = ReadUsbLocations();

  Lock lk(DeviceLock);
  for (const HidOpenedDevice& opened : arrived) {
    // Kept only once however many notifications a plug gives, and only for the opening that
    // scanned: a close, or an open from elsewhere, may have come meanwhile.
    if (!IsCurrent(mine) || HasLiveReader(Utf16ToAnsi(opened.path))) Hid().CloseDevice(opened.handle);
    else RegisterOpenedDevice(lk, opened);  // releases the lock for the pause and the part query
  }
  if (!IsCurrent(mine)) return;
  // A record that neither the scan nor the controllers' enumeration found any more is gone.
  std::vector<std::string> gone;
  if (everything) {
    for (const auto& [path, device] : hw_device_map) {
      bool controller = device.input_device && (!controllersKnown || std::find(controllers.begin(), controllers.end(),
                                                                               device.guid_instance) != controllers.end());
      if (!found.count(path) && !controller) gone.push_back(path);
    }
  }
  UpdateUsbLocations(locations);
  lk.unlock();
  EmitDeviceChange();
  for (const std::string& path : gone) OnRemoval(mine, path);
}

void VornUSBHID::OnRemoval(uint64_t mine, const std::string& name) {
  Lock lk(DeviceLock);
  if (!IsCurrent(mine)) return;
  auto device = hw_device_map.find(name);
  if (device == hw_device_map.end()) return;
  if (hw_part_map.erase(name)) {
    Hid().CloseDevice(device->second.handle);
    readers_.erase(name);
    lk.unlock();
    EmitPartChange();
    lk.lock();
  }
  hw_device_map.erase(name);
  usb_devices_.erase(name);
  ReapWorkers();
  lk.unlock();
  EmitDeviceChange();
  SleepMs(kRegisterPauseMs);
}

std::optional<VornUSBHID::UsbLocationMap> VornUSBHID::ReadUsbLocations() {
  std::vector<UsbDeviceLocation> locations;
  if (!EnumUsbLocations(locations)) return std::nullopt;
  // Matched by the USB device itself: its instance id holds its serial string, which other
  // devices may share (firmware with a fixed one).
  UsbLocationMap where;
  for (const auto& usb : locations) {
    SleepMs(1);
    if (!usb.usb_device.empty() && !usb.location.empty()) where.emplace(usb.usb_device, usb.location);
  }
  return where;
}

void VornUSBHID::UpdateUsbLocations(const std::optional<UsbLocationMap>& where) {
  assert(DeviceLock.HeldByThisThread());
  if (!where) return;
  for (auto& [path, device] : hw_device_map) {
    auto usb = usb_devices_.find(path);
    auto location = usb == usb_devices_.end() ? where->end() : where->find(usb->second);
    device.port_and_hub = location == where->end() ? std::string() : location->second;
  }
}

}  // namespace vorn
