// The add-on module VornHID_JSAPI: the library objects it obtains when loaded, its locks and
// event channels, the registration of its JavaScript functions and the exit hook.
#include <napi.h>

#include <atomic>
#include <cstdlib>
#include <exception>

#include "AddonState.h"
#include "Glue.h"
#include "JsFunctions.h"

namespace vorn::addon {

// Obtained while the add-on is loaded, in this order. The mapping configuration store
// (NewMapConfig) goes between the HID layer and the factory test, the control-loading unit
// (NewVornCLS) between the factory test and the monitors.
VornMapLink* const TheMapLink = NewVornMapLink();
VornVirtualDeviceConfig* const TheVirtualDeviceConfig = NewVornVirtualDeviceConfig();
VornHID* const TheHid = NewVornHID();
MapConfig* const TheMapConfig = NewMapConfig();
VornFactoryTest* const TheFactoryTest = NewVornFactoryTest();
VornCLS* const TheCls = NewVornCLS();
VornMonitor* const TheMonitor = NewVornMonitor();

constinit std::mutex HidEventLock;
constinit std::mutex MapperLogLock;
constinit std::mutex ClsPartChangeLock;
constinit std::mutex ClsDeviceChangeLock;
constinit std::mutex MonitorChangeLock;

// The service channels get their deliveries with the functions of their libraries.

namespace {

// The nine channels in the order their wake-up handles are initialised.
EventChannel* const kChannels[] = {
    &PartChangeChannel,   &DeviceChangeChannel,  &DataChannel,           &InputDataChannel,     &UpdateProgressChannel,
    &MapperLogChannel,    &ClsPartChangeChannel, &ClsDeviceChangeChannel, &MonitorChangeChannel,
};

// Every JavaScript function, in registration order: the order in which the module object
// lists them.
struct Registration {
  const char* name;
  JsFunction function;
};
const Registration kFunctions[] = {
    {"DefaultSettingUp", DefaultSettingUp},
    {"OpenDevices", OpenDevices},
    {"CloseDevices", CloseDevices},
    {"nodeprintf", nodeprintf},
    {"CB_PartChange", CB_PartChange},
    {"CB_DeviceChange", CB_DeviceChange},
    {"CB_Data", CB_Data},
    {"CB_InputData", CB_InputData},
    {"Request_CB_Data", Request_CB_Data},
    {"SetLedState", SetLedState},
    {"SetLedStateBySerialNumber", SetLedStateBySerialNumber},
    {"StartUpdate", StartUpdate},
    {"StopUpdate", StopUpdate},
    {"CB_UpdateProgress", CB_UpdateProgress},
    {"StartCalibration", StartCalibration},
    {"FinishCalibration", FinishCalibration},
    {"StartCalibrationBySerialNumber", StartCalibrationBySerialNumber},
    {"FinishCalibrationBySerialNumber", FinishCalibrationBySerialNumber},
    {"ReadIsQualified", ReadIsQualified},
    {"WriteIsQualified", WriteIsQualified},
    {"RequestAxisRawData", RequestAxisRawData},
    {"RequestAxisData", RequestAxisData},
    {"RestartDevices", RestartDevices},
    {"RestartDevice", RestartDevice},
    {"WriteFlash", WriteFlash},
    {"ReadFlash", ReadFlash},
    {"DrawCurve", DrawCurve},
    {"ReadMapConfig", ReadMapConfig},
    {"WriteMapConfig", WriteMapConfig},
    {"ReadEvents", ReadEvents},
    {"ResetDefaultEvents", ResetDefaultEvents},
    {"StartMapping", StartMapping},
    {"EndMapping", EndMapping},
    {"CB_Read", CB_Read},
    {"IsInstallvJoy", IsInstallvJoy},
    {"IsInstallDisplayLink", IsInstallDisplayLink},
    {"GetWindowsx64_32", GetWindowsx64_32},
    {"ReadQ47KeyAxisModeSwitching", ReadQ47KeyAxisModeSwitching},
    {"WriteQ47KeyAxisModeSwitching", WriteQ47KeyAxisModeSwitching},
    {"ReadR36KeyAxisModeSwitching", ReadR36KeyAxisModeSwitching},
    {"WriteR36KeyAxisModeSwitching", WriteR36KeyAxisModeSwitching},
    {"DeleteFileFolder", DeleteFileFolder},
    {"CheckProcessExists", CheckProcessExists},
    {"IsWIN10", IsWIN10},
    {"IsWIN10Ver", IsWIN10Ver},
    {"ContinuousModelCals", ContinuousModelCals},
    {"ContinuousModelInit", ContinuousModelInit},
    {"ContinuousModelDelete", ContinuousModelDelete},
    {"ContinuousModelOperatoion", ContinuousModelOperatoion},
    {"DeviceReadParam", DeviceReadParam},
    {"DeviceWriteParam", DeviceWriteParam},
    {"DeviceSaveParam", DeviceSaveParam},
    {"SetLcdState", SetLcdState},
    {"CLS_OpenDevices", CLS_OpenDevices},
    {"CLS_CloseDevices", CLS_CloseDevices},
    {"CLS_CB_PartChange", CLS_CB_PartChange},
    {"CLS_CB_DeviceChange", CLS_CB_DeviceChange},
    {"CLS_GetChannelEnable", CLS_GetChannelEnable},
    {"CLS_GetMode", CLS_GetMode},
    {"CLS_SetMode", CLS_SetMode},
    {"CLS_StartPositioning", CLS_StartPositioning},
    {"CLS_IsPositioningFinished", CLS_IsPositioningFinished},
    {"CLS_GetDampCoef", CLS_GetDampCoef},
    {"CLS_SetDampCoef", CLS_SetDampCoef},
    {"CLS_GetInertiaRatio", CLS_GetInertiaRatio},
    {"CLS_SetInertiaRatio", CLS_SetInertiaRatio},
    {"CLS_GetLowGapRatio", CLS_GetLowGapRatio},
    {"CLS_SetLowGapRatio", CLS_SetLowGapRatio},
    {"CLS_GetHighGapRatio", CLS_GetHighGapRatio},
    {"CLS_SetHighGapRatio", CLS_SetHighGapRatio},
    {"CLS_GetTorqueMaxResolution", CLS_GetTorqueMaxResolution},
    {"CLS_GetCurrentTorque", CLS_GetCurrentTorque},
    {"CLS_SetTargetTorque", CLS_SetTargetTorque},
    {"CLS_GetPositionMaxResolution", CLS_GetPositionMaxResolution},
    {"CLS_GetCurrentPostion", CLS_GetCurrentPostion},
    {"CLS_SetTargetPostion", CLS_SetTargetPostion},
    {"CLS_GetMotorError", CLS_GetMotorError},
    {"CLS_GetLastError", CLS_GetLastError},
    {"TEST_SetSetting", TEST_SetSetting},
    {"TEST_GetOutput", TEST_GetOutput},
    {"TEST_GetLastError", TEST_GetLastError},
    {"Monitor_Open", Monitor_Open},
    {"Monitor_Close", Monitor_Close},
    {"Monitor_SetMonitor", Monitor_SetMonitor},
    {"Monitor_GetMonitor", Monitor_GetMonitor},
    {"Monitor_IdentifyMonitor", Monitor_IdentifyMonitor},
    {"Monitor_CB_MonitorChange", Monitor_CB_MonitorChange},
    {"Monitor_GetLastErr", Monitor_GetLastErr},
};

// Calls a JavaScript function's body so that its C++ exceptions become JavaScript errors:
// nothing unwinds into the host. The host's own errors (Napi::Error) pass unchanged.
Napi::Value CallGuarded(JsFunction function, const Napi::CallbackInfo& info) {
  try {
    return function(info);
  } catch (const Napi::Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Napi::Error::New(info.Env(), e.what());
  } catch (...) {
    throw Napi::Error::New(info.Env(), "VornHID_JSAPI: unexpected failure");
  }
}

// Closes the devices once, on a natural exit or on process.exit(): the host's environment
// clean-up runs on the former, the C run time's exit handlers on the latter (and after a
// fatal exception). The channels are closed first, so a library thread that fires while the
// devices close, or later, stores nothing and wakes nothing. Locks and slots are never
// destroyed.
std::atomic<bool> exited{false};

void OnAddonExit() {
  if (exited.exchange(true)) return;
  for (EventChannel* channel : kChannels) channel->Close();
  try {
    TheHid->CloseDevices();
  } catch (...) {
    // The process is ending: nothing may unwind into an exit handler.
  }
}

std::atomic<bool> initialised{false};

}  // namespace

Napi::Object InitAddon(Napi::Env env, Napi::Object exports) {
  // The channels live on the host's default loop, the main thread's. A worker's loop ends with
  // the worker, and handles left on it would end the process; so a worker gets no handle.
  uv_loop_t* loop = nullptr;
  napi_get_uv_event_loop(env, &loop);
  if (loop != uv_default_loop()) {
    throw Napi::Error::New(env, "VornHID_JSAPI runs on the main thread only: it cannot be loaded in a worker");
  }
  // One set of library objects and channels per process.
  if (initialised.exchange(true)) {
    throw Napi::Error::New(env, "VornHID_JSAPI can be loaded only once per process, on its main thread");
  }
  for (EventChannel* channel : kChannels) channel->Init(env, loop);
  InitConversions(env);

  for (const Registration& entry : kFunctions) {
    JsFunction function = entry.function;
    auto body = [function](const Napi::CallbackInfo& info) { return CallGuarded(function, info); };
    exports.Set(entry.name, Napi::Function::New(env, body, entry.name));
  }

  napi_add_env_cleanup_hook(env, [](void*) { OnAddonExit(); }, nullptr);
  std::atexit(OnAddonExit);
  return exports;
}

}  // namespace vorn::addon

static Napi::Object InitAddon(Napi::Env env, Napi::Object exports) { return vorn::addon::InitAddon(env, exports); }

NODE_API_MODULE(VornHID_JSAPI, InitAddon)
