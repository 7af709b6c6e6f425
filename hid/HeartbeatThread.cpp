// Keeps the parts of the opened devices alive and complete.
#include "Clock.h"
#include "HidProtocol.h"
#include "VornUSBHID.h"

namespace vorn {
namespace {

constexpr uint32_t kCycleMs = 10;
constexpr uint32_t kAlivePassMs = 3000;
constexpr uint32_t kRestartWithoutPartsMs = 1000;
constexpr uint32_t kRequeryMs = 500;

}  // namespace

void VornUSBHID::HeartbeatThread(uint64_t mine) {
  // Counted by OpenDevices when it starts the thread; the count drops when the thread ends.
  struct Leave {
    std::atomic<int>& count;
    ~Leave() { count--; }
  } leave{running_heartbeats};
  uint32_t lastPass = ClockMs();
  PeriodicSleep cycle(kCycleMs);
  Lock lk(DeviceLock);
  for (;;) {
    if (!IsCurrent(mine)) return;
    uint32_t now = ClockMs();
    if (now - lastPass > kAlivePassMs) {
      lastPass = now;
      bool anyReachedZero = false;
      for (auto& [path, parts] : hw_part_map) {
        auto device = hw_device_map.find(path);
        if (device != hw_device_map.end() && device->second.handle != 0) {
          for (auto& [type, part] : parts) {
            if (part.alive_count > 0 && --part.alive_count == 0) anyReachedZero = true;
          }
          WriteFrame(device->second.handle, DeviceFrame(kCmdAlive).data());
        } else {
          for (auto& [type, part] : parts) part.alive_count = 0;
        }
      }
      if (anyReachedZero) {
        lk.unlock();
        EmitPartChange();
        lk.lock();
        if (!IsCurrent(mine)) return;
      }
    }
    // Paths first: a part query releases nothing, but keep the walk independent of it.
    for (auto& [path, parts] : hw_part_map) {
      auto device = hw_device_map.find(path);
      if (device == hw_device_map.end()) continue;
      HwDeviceInfo& info = device->second;
      now = ClockMs();
      if (parts.empty() && now - info.online_time > kRestartWithoutPartsMs && info.handle != 0)
        WriteFrame(info.handle, DeviceFrame(kCmdRestart).data());
      for (auto& [type, part] : parts) {
        if (!part.info_complete && now - info.query_time > kRequeryMs) {
          info.query_time = now;
          QueryParts(info.handle);
          break;
        }
      }
    }
    lk.unlock();
    cycle.Wait();
    lk.lock();
  }
}

}  // namespace vorn
