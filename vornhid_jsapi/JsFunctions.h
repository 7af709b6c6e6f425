// The JavaScript functions of the add-on, grouped as they are built. Each is registered on
// the exports object by the table in main.cpp, in its place in the table's order.
#pragma once
#include <napi.h>

namespace vorn::addon {

using JsFunction = Napi::Value (*)(const Napi::CallbackInfo& info);

// Device functions (DeviceFunctions.cpp).
Napi::Value OpenDevices(const Napi::CallbackInfo& info);
Napi::Value CloseDevices(const Napi::CallbackInfo& info);

// Event registrars of the VornHID channels (HidChannels.cpp).
Napi::Value nodeprintf(const Napi::CallbackInfo& info);
Napi::Value CB_PartChange(const Napi::CallbackInfo& info);
Napi::Value CB_DeviceChange(const Napi::CallbackInfo& info);
Napi::Value CB_Data(const Napi::CallbackInfo& info);
Napi::Value CB_InputData(const Napi::CallbackInfo& info);
Napi::Value Request_CB_Data(const Napi::CallbackInfo& info);
Napi::Value CB_UpdateProgress(const Napi::CallbackInfo& info);

// System utilities (SystemFunctions.cpp).
Napi::Value IsInstallvJoy(const Napi::CallbackInfo& info);
Napi::Value IsInstallDisplayLink(const Napi::CallbackInfo& info);
Napi::Value GetWindowsx64_32(const Napi::CallbackInfo& info);
Napi::Value DeleteFileFolder(const Napi::CallbackInfo& info);
Napi::Value CheckProcessExists(const Napi::CallbackInfo& info);
Napi::Value IsWIN10(const Napi::CallbackInfo& info);
Napi::Value IsWIN10Ver(const Napi::CallbackInfo& info);

// Response curves and continuous curve models (CurveFunctions.cpp).
Napi::Value DrawCurve(const Napi::CallbackInfo& info);
Napi::Value ContinuousModelCals(const Napi::CallbackInfo& info);
Napi::Value ContinuousModelInit(const Napi::CallbackInfo& info);
Napi::Value ContinuousModelDelete(const Napi::CallbackInfo& info);
Napi::Value ContinuousModelOperatoion(const Napi::CallbackInfo& info);

}  // namespace vorn::addon
