// The two CLS event channels and their registrars. They carry the same maps as the VornHID
// part and device channels, taken from the same VornHID object through VornCLS.
#include "AddonState.h"
#include "Glue.h"
#include "HidObjects.h"
#include "JsFunctions.h"

namespace vorn::addon {
namespace {

// The latest map of each channel (latest wins), guarded by the channel's own lock; never
// destroyed (library threads may fire while the process ends).
HwPartMap& PendingParts() {
  static HwPartMap& parts = *new HwPartMap;
  return parts;
}

HwDeviceMap& PendingDevices() {
  static HwDeviceMap& devices = *new HwDeviceMap;
  return devices;
}

// Library-side callbacks: on VornHID's threads or the registering thread; store and wake.

void OnClsPartChange(const HwPartMap& parts) {
  std::lock_guard<std::mutex> guard(ClsPartChangeLock);
  if (!ClsPartChangeChannel.OpenLocked()) return;
  PendingParts() = parts;
  ClsPartChangeChannel.WakeLocked();
}

void OnClsDeviceChange(const HwDeviceMap& devices) {
  std::lock_guard<std::mutex> guard(ClsDeviceChangeLock);
  if (!ClsDeviceChangeChannel.OpenLocked()) return;
  PendingDevices() = devices;
  ClsDeviceChangeChannel.WakeLocked();
}

// Loop-side deliveries: copy the slot (it keeps its content), then call JavaScript.

void OnClsPartChangeAsync(napi_env env) {
  HwPartMap parts;
  {
    std::lock_guard<std::mutex> guard(ClsPartChangeLock);
    parts = PendingParts();
  }
  ClsPartChangeChannel.Call(env, PartMapToJs(env, parts));
}

void OnClsDeviceChangeAsync(napi_env env) {
  HwDeviceMap devices;
  {
    std::lock_guard<std::mutex> guard(ClsDeviceChangeLock);
    devices = PendingDevices();
  }
  ClsDeviceChangeChannel.Call(env, DeviceMapToJs(env, devices));
}

}  // namespace

constinit EventChannel ClsPartChangeChannel("VornCLS.PartChange", ClsPartChangeLock, OnClsPartChangeAsync);
constinit EventChannel ClsDeviceChangeChannel("VornCLS.DeviceChange", ClsDeviceChangeLock, OnClsDeviceChangeAsync);

void KeepClsChannelsAlive(bool on) {
  ClsPartChangeChannel.KeepLoopAlive(on);
  ClsDeviceChangeChannel.KeepLoopAlive(on);
}

// No argument check: without one, undefined is stored and the library still registers. No
// lock is held, so the library's immediate call of the new callback stores like any other.
Napi::Value CLS_CB_PartChange(const Napi::CallbackInfo& info) {
  ClsPartChangeChannel.StoreFunction(info.Env(), info[0]);
  return NumericResult(info.Env(), TheCls->CB_PartChange(OnClsPartChange));
}

Napi::Value CLS_CB_DeviceChange(const Napi::CallbackInfo& info) {
  ClsDeviceChangeChannel.StoreFunction(info.Env(), info[0]);
  return NumericResult(info.Env(), TheCls->CB_DeviceChange(OnClsDeviceChange));
}

}  // namespace vorn::addon
