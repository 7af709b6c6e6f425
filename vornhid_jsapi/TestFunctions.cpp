// The factory-test functions: waveform settings in, both channels' set-points out.
#include "AddonState.h"
#include "Glue.h"
#include "JsFunctions.h"

namespace vorn::addon {
namespace {

Napi::Object ChannelToJs(Napi::Env env, const FactoryTestChannelOutput& channel) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("ChannelEnable", Napi::Boolean::New(env, channel.ChannelEnable));
  object.Set("Torque", Napi::Number::New(env, channel.Torque));
  object.Set("TorqueEnable", Napi::Boolean::New(env, channel.TorqueEnable));
  object.Set("Position", Napi::Number::New(env, channel.Position));
  object.Set("PositionEnable", Napi::Boolean::New(env, channel.PositionEnable));
  return object;
}

}  // namespace

Napi::Value TEST_SetSetting(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const Napi::Object settings = info[0].ToObject();
  FactoryTestSetting setting;
  setting.Mode = static_cast<uint32_t>(ToInt32(settings.Get("Mode")));
  // The limits keep a negative value's two's-complement form.
  setting.MaxTorque = static_cast<int32_t>(ToInt64Low32(settings.Get("MaxTorque")));
  setting.MinTorque = static_cast<int32_t>(ToInt64Low32(settings.Get("MinTorque")));
  setting.MaxPosition = static_cast<int32_t>(ToInt64Low32(settings.Get("MaxPosition")));
  setting.MinPosition = static_cast<int32_t>(ToInt64Low32(settings.Get("MinPosition")));
  setting.Cycle = ToInt64Low32(settings.Get("Cycle"));
  const Napi::Object enable = settings.Get("Enable").ToObject();
  // An array counts by its length, holes included; another object by its own names (what it
  // inherits never counts). Entries past the four flags would be ignored: they are not read,
  // so that a sparse array of a huge length costs nothing.
  const uint32_t count = enable.IsArray() ? enable.As<Napi::Array>().Length() : OwnEnumerableNames(enable).Length();
  for (uint32_t k = 0; k < count && k < std::size(setting.Enable); ++k) setting.Enable[k] = enable.Get(k).ToBoolean();
  return NumericResult(env, TheFactoryTest->SetSetting(setting));
}

Napi::Value TEST_GetOutput(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  // The time is the second argument; the first is not read.
  const int time = ToInt32(info[1]);
  FactoryTestOutput output;
  Napi::Object result = NumericResult(env, TheFactoryTest->GetOutput(time, output));
  Napi::Array data = Napi::Array::New(env, 2);
  for (uint32_t k = 0; k < 2; ++k) data.Set(k, ChannelToJs(env, output.channels[k]));
  result.Set("Data", data);
  return result;
}

Napi::Value TEST_GetLastError(const Napi::CallbackInfo& info) {
  Napi::Object result = Napi::Object::New(info.Env());
  result.Set("ErrorMessage", JsString(info.Env(), TheFactoryTest->GetLastError()));
  return result;
}

}  // namespace vorn::addon
