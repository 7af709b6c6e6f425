// The JavaScript functions that command the devices through VornHID.
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "AddonState.h"
#include "DeviceWords.h"
#include "Glue.h"
#include "JsFunctions.h"

namespace vorn::addon {

namespace {

// The parameter types of DeviceReadParam and DeviceWriteParam, compared exactly.
enum class ParamType { Int, Uint, Float, Other };

ParamType ParamTypeOf(const std::string& text) {
  if (text == "INT") return ParamType::Int;
  if (text == "UINT") return ParamType::Uint;
  if (text == "FLOAT") return ParamType::Float;
  return ParamType::Other;
}

// "Error" false with the library's last-error text, as the flash and update functions give.
Napi::Object LibraryFailure(Napi::Env env) { return BooleanResult(env, false, TheHid->GetLastError()); }

// The four calibration commands: a path or serial number and an axis; the result is dropped.
using CalibrationOperation = int (VornHID::*)(const std::string&, const uint8_t&);

Napi::Value Calibrate(const Napi::CallbackInfo& info, CalibrationOperation operation) {
  CheckArgs(info, 2, {Arg::String, Arg::Number});
  (TheHid->*operation)(ToUtf8String(info[0]), ToUint8(info[1]));
  return info.Env().Undefined();
}

}  // namespace

// Opening drops every callback stored in the library: the application registers its event
// functions again afterwards. From here on the VornHID channels keep the loop alive.
Napi::Value OpenDevices(const Napi::CallbackInfo& info) {
  TheHid->OpenDevices();
  KeepHidChannelsAlive(true);
  return info.Env().Undefined();
}

Napi::Value CloseDevices(const Napi::CallbackInfo& info) {
  TheHid->CloseDevices();
  KeepHidChannelsAlive(false);
  return info.Env().Undefined();
}

Napi::Value SetLedState(const Napi::CallbackInfo& info) {
  CheckArgs(info, 3, {Arg::String, Arg::Number, Arg::Number});
  TheHid->SetLedState(ToUtf8String(info[0]), ToUint8(info[1]), ToUint8(info[2]));
  return info.Env().Undefined();
}

Napi::Value SetLedStateBySerialNumber(const Napi::CallbackInfo& info) {
  CheckArgs(info, 3, {Arg::String, Arg::Number, Arg::Number});
  TheHid->SetLedStateBySerialNumber(ToUtf8String(info[0]), ToUint8(info[1]), ToUint8(info[2]));
  return info.Env().Undefined();
}

Napi::Value StartUpdate(const Napi::CallbackInfo& info) {
  CheckArgs(info, 2, {Arg::String, Arg::String});
  const int result = TheHid->StartUpdate(ToUtf8String(info[0]), Utf8ToAnsiPath(ToUtf8String(info[1])));
  Napi::Env env = info.Env();
  if (result == 0) return BooleanResult(env, true, {});
  Napi::Object failure = LibraryFailure(env);
  failure.Set("ErrorNumber", Napi::Number::New(env, result));
  return failure;
}

Napi::Value StopUpdate(const Napi::CallbackInfo& info) {
  CheckArgs(info, 1, {Arg::String});
  TheHid->StopUpdate(ToUtf8String(info[0]));
  return info.Env().Undefined();
}

Napi::Value StartCalibration(const Napi::CallbackInfo& info) { return Calibrate(info, &VornHID::StartCalibration); }

Napi::Value FinishCalibration(const Napi::CallbackInfo& info) { return Calibrate(info, &VornHID::FinishCalibration); }

Napi::Value StartCalibrationBySerialNumber(const Napi::CallbackInfo& info) {
  return Calibrate(info, &VornHID::StartCalibrationBySerialNumber);
}

Napi::Value FinishCalibrationBySerialNumber(const Napi::CallbackInfo& info) {
  return Calibrate(info, &VornHID::FinishCalibrationBySerialNumber);
}

// A failed request leaves its outputs at 0, which look like data: "Error", last, tells them
// apart.
Napi::Value RequestAxisRawData(const Napi::CallbackInfo& info) {
  CheckArgs(info, 2);
  const std::string serial = ToUtf8String(info[0]);
  const int axis = static_cast<int>(ToInt64Low32(info[1]));
  int16_t x = 0, y = 0, z = 0;
  const int result = TheHid->RequestAxisRawData(serial, axis, x, y, z);
  Napi::Env env = info.Env();
  Napi::Object object = Napi::Object::New(env);
  object.Set("X", Napi::Number::New(env, x));
  object.Set("Y", Napi::Number::New(env, y));
  object.Set("Z", Napi::Number::New(env, z));
  object.Set("Error", Napi::Number::New(env, result));
  return object;
}

Napi::Value RequestAxisData(const Napi::CallbackInfo& info) {
  CheckArgs(info, 2);
  const std::string serial = ToUtf8String(info[0]);
  const int axis = static_cast<int>(ToInt64Low32(info[1]));
  int16_t value = 0, precision = 0;
  const int result = TheHid->RequestAxisData(serial, axis, value, precision);
  Napi::Env env = info.Env();
  Napi::Object object = Napi::Object::New(env);
  object.Set("Value", Napi::Number::New(env, value));
  object.Set("Precision", Napi::Number::New(env, precision));
  object.Set("Error", Napi::Number::New(env, result));
  return object;
}

Napi::Value RestartDevices(const Napi::CallbackInfo& info) {
  CheckArgs(info, 1);
  TheHid->RestartDevices({ToUtf8String(info[0])});
  return info.Env().Undefined();
}

Napi::Value RestartDevice(const Napi::CallbackInfo& info) {
  CheckArgs(info, 1);
  TheHid->RestartDevice({ToUtf8String(info[0])});
  return info.Env().Undefined();
}

Napi::Value WriteFlash(const Napi::CallbackInfo& info) {
  CheckArgs(info, 3, {Arg::String, Arg::String});
  const std::string serial = ToUtf8String(info[0]);
  const int address = static_cast<int>(ToHexAddress(info[1]));
  const int value = static_cast<int>(WordFromBytes(ToByteList(info[2]).data()));
  if (TheHid->WriteFlash(serial, address, value) != 0) return LibraryFailure(info.Env());
  return BooleanResult(info.Env(), true, {});
}

Napi::Value ReadFlash(const Napi::CallbackInfo& info) {
  CheckArgs(info, 2, {Arg::String, Arg::String});
  const std::string serial = ToUtf8String(info[0]);
  const int address = static_cast<int>(ToHexAddress(info[1]));
  uint8_t data[4] = {};
  Napi::Env env = info.Env();
  if (TheHid->ReadFlash(serial, address, data) != 0) return LibraryFailure(env);
  Napi::Object object = BooleanResult(env, true, {});
  Napi::Array bytes = Napi::Array::New(env, 4);
  for (uint32_t i = 0; i < 4; ++i) bytes.Set(i, Napi::Number::New(env, data[i]));
  object.Set("Data", bytes);
  return object;
}

Napi::Value DeviceReadParam(const Napi::CallbackInfo& info) {
  const std::string serial = ToUtf8String(info[0]);
  const ParamType type = ParamTypeOf(ToUtf8String(info[1]));
  const int address = static_cast<int>(ToInt64Low32(info[2]));
  uint8_t data[4] = {};
  const int result = TheHid->DeviceReadParam(serial, address, data);
  Napi::Env env = info.Env();
  Napi::Object object = NumericResult(env, result);
  const uint32_t word = WordFromBytes(data);
  switch (type) {
    case ParamType::Int: object.Set("Data", Napi::Number::New(env, static_cast<int32_t>(word))); break;
    case ParamType::Uint: object.Set("Data", Napi::Number::New(env, word)); break;
    case ParamType::Float: object.Set("Data", Napi::Number::New(env, std::bit_cast<float>(word))); break;
    case ParamType::Other: break;
  }
  return object;
}

Napi::Value DeviceWriteParam(const Napi::CallbackInfo& info) {
  const std::string serial = ToUtf8String(info[0]);
  const ParamType type = ParamTypeOf(ToUtf8String(info[1]));
  const int address = static_cast<int>(ToInt64Low32(info[2]));
  uint32_t word = 0;
  switch (type) {
    case ParamType::Int: word = static_cast<uint32_t>(ToInt32(info[3])); break;
    case ParamType::Uint: word = ToInt64Low32(info[3]); break;
    case ParamType::Float: word = std::bit_cast<uint32_t>(ToFloat(info[3])); break;
    case ParamType::Other: break;
  }
  std::array<uint8_t, 4> data = BytesFromWord(word);
  return NumericResult(info.Env(), TheHid->DeviceWriteParam(serial, address, data.data()));
}

Napi::Value DeviceSaveParam(const Napi::CallbackInfo& info) {
  return NumericResult(info.Env(), TheHid->DeviceSaveParam(ToUtf8String(info[0])));
}

Napi::Value SetLcdState(const Napi::CallbackInfo& info) {
  const std::string serial = ToUtf8String(info[0]);
  const uint8_t index = ToUint8(info[1]);
  const int data = static_cast<int>(WordFromBytes(ToByteList(info[2]).data()));
  return NumericResult(info.Env(), TheHid->SetLcdState(serial, index, data));
}

}  // namespace vorn::addon
