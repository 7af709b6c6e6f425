// The JavaScript functions of the control-loading unit: thin bindings of VornCLS, each giving
// "Error" with the operation's result and, for reads, "Data" with the value read.
#include <cstdint>
#include <string>
#include <type_traits>

#include "AddonState.h"
#include "Glue.h"
#include "JsFunctions.h"

namespace vorn::addon {
namespace {

// The serial number as its UTF-8 text, the channel truncated to a 32-bit integer.
struct Target {
  std::string serial;
  int channel;
};

Target TargetOf(const Napi::CallbackInfo& info) { return {ToUtf8String(info[0]), ToInt32(info[1])}; }

// A read, "Data" shown as the type Shown. The library leaves the out value unchanged on a
// failure ("Data" is meaningful only when "Error" is 0), so it starts zeroed, never
// indeterminate.
template <typename Shown = void, typename T>
Napi::Value Read(const Napi::CallbackInfo& info, int (VornCLS::*operation)(std::string, int, T*)) {
  using Data = std::conditional_t<std::is_void_v<Shown>, T, Shown>;
  const Target target = TargetOf(info);
  T value{};
  Napi::Object result = NumericResult(info.Env(), (TheCls->*operation)(target.serial, target.channel, &value));
  result.Set("Data", Napi::Number::New(info.Env(), static_cast<double>(static_cast<Data>(value))));
  return result;
}

// A write with the third argument converted by `convert`.
template <typename T, typename Convert>
Napi::Value Write(const Napi::CallbackInfo& info, int (VornCLS::*operation)(std::string, int, T), Convert convert) {
  const Target target = TargetOf(info);
  const T value = static_cast<T>(convert(info[2]));
  return NumericResult(info.Env(), (TheCls->*operation)(target.serial, target.channel, value));
}

}  // namespace

// Both texts go to the library as their UTF-8 texts, unconverted. While the devices are open
// the CLS channels keep the loop alive.
Napi::Value CLS_OpenDevices(const Napi::CallbackInfo& info) {
  const int result = TheCls->OpenDevices(ToUtf8String(info[0]), ToUtf8String(info[1]));
  if (result == 0) KeepClsChannelsAlive(true);
  return NumericResult(info.Env(), result);
}

Napi::Value CLS_CloseDevices(const Napi::CallbackInfo& info) {
  const int result = TheCls->CloseDevices();
  KeepClsChannelsAlive(false);
  return NumericResult(info.Env(), result);
}

Napi::Value CLS_GetChannelEnable(const Napi::CallbackInfo& info) {
  return Read<uint32_t>(info, &VornCLS::GetChannelEnable);
}

Napi::Value CLS_GetMode(const Napi::CallbackInfo& info) { return Read(info, &VornCLS::GetMode); }
Napi::Value CLS_SetMode(const Napi::CallbackInfo& info) { return Write(info, &VornCLS::SetMode, ToInt32); }

Napi::Value CLS_StartPositioning(const Napi::CallbackInfo& info) {
  const Target target = TargetOf(info);
  return NumericResult(info.Env(), TheCls->StartPositioning(target.serial, target.channel));
}

Napi::Value CLS_IsPositioningFinished(const Napi::CallbackInfo& info) {
  return Read<uint32_t>(info, &VornCLS::IsPositioningFinished);
}

Napi::Value CLS_GetDampCoef(const Napi::CallbackInfo& info) { return Read(info, &VornCLS::GetDampCoef); }
Napi::Value CLS_SetDampCoef(const Napi::CallbackInfo& info) { return Write(info, &VornCLS::SetDampCoef, ToFloat); }
Napi::Value CLS_GetInertiaRatio(const Napi::CallbackInfo& info) { return Read(info, &VornCLS::GetInertiaRatio); }
Napi::Value CLS_SetInertiaRatio(const Napi::CallbackInfo& info) { return Write(info, &VornCLS::SetInertiaRatio, ToFloat); }
Napi::Value CLS_GetLowGapRatio(const Napi::CallbackInfo& info) { return Read(info, &VornCLS::GetLowGapRatio); }
Napi::Value CLS_SetLowGapRatio(const Napi::CallbackInfo& info) { return Write(info, &VornCLS::SetLowGapRatio, ToFloat); }
Napi::Value CLS_GetHighGapRatio(const Napi::CallbackInfo& info) { return Read(info, &VornCLS::GetHighGapRatio); }
Napi::Value CLS_SetHighGapRatio(const Napi::CallbackInfo& info) { return Write(info, &VornCLS::SetHighGapRatio, ToFloat); }

Napi::Value CLS_GetTorqueMaxResolution(const Napi::CallbackInfo& info) {
  return Read(info, &VornCLS::GetTorqueMaxResolution);
}
Napi::Value CLS_GetCurrentTorque(const Napi::CallbackInfo& info) { return Read(info, &VornCLS::GetCurrentTorque); }
Napi::Value CLS_SetTargetTorque(const Napi::CallbackInfo& info) {
  return Write(info, &VornCLS::SetTargetTorque, ToInt64Low32);
}

Napi::Value CLS_GetPositionMaxResolution(const Napi::CallbackInfo& info) {
  return Read(info, &VornCLS::GetPositionMaxResolution);
}
Napi::Value CLS_GetCurrentPostion(const Napi::CallbackInfo& info) { return Read(info, &VornCLS::GetCurrentPostion); }
Napi::Value CLS_SetTargetPostion(const Napi::CallbackInfo& info) {
  return Write(info, &VornCLS::SetTargetPostion, ToInt64Low32);
}

// "Error" is the motor's error code read, not the operation's result.
Napi::Value CLS_GetMotorError(const Napi::CallbackInfo& info) {
  const Target target = TargetOf(info);
  int code = 0;
  TheCls->GetMotorError(target.serial, target.channel, &code);
  return NumericResult(info.Env(), code);
}

// The library's text (ANSI code page) as it is.
Napi::Value CLS_GetLastError(const Napi::CallbackInfo& info) {
  Napi::Object result = Napi::Object::New(info.Env());
  result.Set("ErrorMessage", JsString(info.Env(), TheCls->GetLastError()));
  return result;
}

}  // namespace vorn::addon
