// The five VornHID event channels, their registrars, Request_CB_Data and nodeprintf.
#include <optional>

#include "AcceptedVendor.h"
#include "AddonState.h"
#include "Clock.h"
#include "Glue.h"
#include "HidEventSlots.h"
#include "HidObjects.h"
#include "JsFunctions.h"

namespace vorn::addon {
namespace {

// Guarded by HidEventLock; never destroyed (library threads may fire while the process ends).
HidEventSlots& Slots() {
  // Built on the first call; C++ initialises a local static once, even when several library
  // threads arrive together.
  static HidEventSlots& slots = *new HidEventSlots;
  return slots;
}

// The function stored by nodeprintf; nothing calls it.
napi_ref& PrintFunction() {
  static napi_ref& function = *new napi_ref(nullptr);
  return function;
}

// Library-side callbacks: on the library's threads, store and wake, never call JavaScript.

void OnPartChange(const HwPartMap& parts) {
  std::lock_guard<std::mutex> guard(HidEventLock);
  // Once the channel is closed the map is not even stored, so a library thread that fires late
  // leaves both the slots and the loop's handles alone.
  if (!PartChangeChannel.OpenLocked()) return;
  Slots().StorePartMap(parts);
  PartChangeChannel.WakeLocked();
}

void OnDeviceChange(const HwDeviceMap& devices) {
  std::lock_guard<std::mutex> guard(HidEventLock);
  if (!DeviceChangeChannel.OpenLocked()) return;
  Slots().StoreDeviceMap(devices);
  DeviceChangeChannel.WakeLocked();
}

void OnData(const std::string& path, const std::vector<uint8_t>& report) {
  std::lock_guard<std::mutex> guard(HidEventLock);
  // A report equal to the device's last one returns false and wakes nothing: a pending one stays
  // pending, and a delivered one is not sent again.
  if (DataChannel.OpenLocked() && Slots().StoreReport(path, report)) DataChannel.WakeLocked();
}

void OnInputData(const std::string& path, const DIJOYSTATE2& state) {
  std::lock_guard<std::mutex> guard(HidEventLock);
  // A state from a device missing from the device map, or from another vendor, wakes nothing;
  // neither does an unchanged state within the repeat interval.
  if (InputDataChannel.OpenLocked() && Slots().StoreInputData(path, state, ClockMs(), AcceptedVendorId))
    InputDataChannel.WakeLocked();
}

void OnUpdateProgress(const double& percent, const _UPDATE_REMIND& remind) {
  std::lock_guard<std::mutex> guard(HidEventLock);
  if (!UpdateProgressChannel.OpenLocked()) return;
  // Latest wins: several progress events before one delivery give a single call with the last
  // percent and remind.
  Slots().StoreProgress(percent, static_cast<int>(remind));
  UpdateProgressChannel.WakeLocked();
}

// Loop-side deliveries: take the pending data out under the lock, then call JavaScript.

void OnPartChangeAsync(napi_env env) {
  HwPartMap parts;
  {
    std::lock_guard<std::mutex> guard(HidEventLock);
    // A copy, so the conversion runs after the lock is released; JavaScript called below may reach
    // Request_CB_Data, which takes HidEventLock, and a std::mutex still held here would then
    // deadlock.
    parts = Slots().part_map();
  }
  PartChangeChannel.Call(env, PartMapToJs(env, parts));
}

void OnDeviceChangeAsync(napi_env env) {
  HwDeviceMap devices;
  {
    std::lock_guard<std::mutex> guard(HidEventLock);
    devices = Slots().device_map();
  }
  DeviceChangeChannel.Call(env, DeviceMapToJs(env, devices));
}

void OnDataAsync(napi_env env) {
  std::vector<PendingReport> reports;
  {
    std::lock_guard<std::mutex> guard(HidEventLock);
    reports = Slots().TakeReports();
  }
  for (const PendingReport& pending : reports) {
    // A report with no layout for its part types, or one that is too short, is dropped;
    // TakeReports has already marked it delivered, so it comes back only after a new report or a
    // request.
    std::optional<DecodedReport> decoded = DecodeReport(pending.report, pending.part_types);
    if (!decoded) continue;
    // One scope per report, so the values made for earlier reports can be collected during a long
    // batch.
    Napi::HandleScope scope(env);
    DataChannel.Call(env, ReportToJs(env, pending.path, *decoded));
  }
}

void OnInputDataAsync(napi_env env) {
  std::vector<InputDataEvent> events;
  {
    std::lock_guard<std::mutex> guard(HidEventLock);
    events = Slots().TakeInputData();
  }
  // Every queued state gets its own call, in the order the library stored them.
  for (const InputDataEvent& event : events) {
    Napi::HandleScope scope(env);
    InputDataChannel.Call(env, InputDataToJs(env, event.device_path, event.state));
  }
}

void OnUpdateProgressAsync(napi_env env) {
  UpdateProgressEvent progress;
  {
    std::lock_guard<std::mutex> guard(HidEventLock);
    progress = Slots().progress();
  }
  UpdateProgressChannel.Call(env, UpdateProgressToJs(env, progress));
}

// Stores the function, then registers with the library; no lock is held here, so the
// library's immediate call of the new callback takes HidEventLock like any other.
template <typename Register>
Napi::Value Registrar(const Napi::CallbackInfo& info, EventChannel& channel, Register registerWithLibrary) {
  CheckArgs(info, 1);
  // CheckArgs checks the count only, so whatever value is given is stored.
  channel.StoreFunction(info.Env(), info[0]);
  // Registering after the store means the library's immediate call wakes a channel that already
  // holds the new function.
  registerWithLibrary();
  return info.Env().Undefined();
}

}  // namespace

constinit EventChannel PartChangeChannel("VornHID.PartChange", HidEventLock, OnPartChangeAsync);
constinit EventChannel DeviceChangeChannel("VornHID.DeviceChange", HidEventLock, OnDeviceChangeAsync);
constinit EventChannel DataChannel("VornHID.Data", HidEventLock, OnDataAsync);
constinit EventChannel InputDataChannel("VornHID.InputData", HidEventLock, OnInputDataAsync);
constinit EventChannel UpdateProgressChannel("VornHID.UpdateProgress", HidEventLock, OnUpdateProgressAsync);

void KeepHidChannelsAlive(bool on) {
  for (EventChannel* channel :
       {&PartChangeChannel, &DeviceChangeChannel, &DataChannel, &InputDataChannel, &UpdateProgressChannel})
    channel->KeepLoopAlive(on);
}

Napi::Value nodeprintf(const Napi::CallbackInfo& info) {
  CheckArgs(info, 1);
  napi_ref& stored = PrintFunction();
  // The earlier reference is deleted first, so at most one function is held.
  if (stored) napi_delete_reference(info.Env(), stored);
  stored = nullptr;
  napi_create_reference(info.Env(), info[0], 1, &stored);
  return info.Env().Undefined();
}

Napi::Value CB_PartChange(const Napi::CallbackInfo& info) {
  return Registrar(info, PartChangeChannel, [] { TheHid->CB_PartChange(OnPartChange); });
}

Napi::Value CB_DeviceChange(const Napi::CallbackInfo& info) {
  return Registrar(info, DeviceChangeChannel, [] { TheHid->CB_DeviceChange(OnDeviceChange); });
}

Napi::Value CB_Data(const Napi::CallbackInfo& info) {
  return Registrar(info, DataChannel, [] { TheHid->CB_Data(OnData); });
}

Napi::Value CB_InputData(const Napi::CallbackInfo& info) {
  return Registrar(info, InputDataChannel, [] { TheHid->CB_InputData(OnInputData); });
}

Napi::Value CB_UpdateProgress(const Napi::CallbackInfo& info) {
  return Registrar(info, UpdateProgressChannel, [] { TheHid->CB_UpdateProgress(OnUpdateProgress); });
}

Napi::Value Request_CB_Data(const Napi::CallbackInfo& info) {
  CheckArgs(info, 1, {Arg::String});
  const std::string path = ToUtf8String(info[0]);
  std::lock_guard<std::mutex> guard(HidEventLock);
  // Only a path that already has a report wakes the channel; the next delivery hands that report
  // to JavaScript again, decoded with the device's part types at that moment.
  if (Slots().RequestReport(path)) DataChannel.WakeLocked();
  return info.Env().Undefined();
}

}  // namespace vorn::addon
