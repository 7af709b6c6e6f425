// Mapping control (through VornMapLink), the DCS event lists and default bindings, and the
// vJoy configuration.
#include <map>
#include <string>
#include <vector>

#include "AddonState.h"
#include "Clock.h"
#include "Glue.h"
#include "JsFunctions.h"
#include "MapConfigJs.h"
#include "VornDefaultEvents.h"
#include "VornEventsBinding.h"

namespace vorn::addon {
namespace {

const char kSimulator[] = "DCS";

// One property per category, in ascending byte order, each an array of its event names.
Napi::Object GroupByCategory(Napi::Env env, const EventCategoryMap& events) {
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& [name, category] : events) groups[category].push_back(name);
  Napi::Object object = Napi::Object::New(env);
  for (const auto& [category, names] : groups) {
    Napi::Array list = Napi::Array::New(env, names.size());
    for (uint32_t k = 0; k < names.size(); ++k) list.Set(k, JsString(env, names[k]));
    DefineOwn(object, category, list);
  }
  return object;
}

}  // namespace

Napi::Value StartMapping(const Napi::CallbackInfo& info) {
  CheckArgs(info, 1, {Arg::String});
  const std::string path = Utf8ToAnsiPath(ToUtf8String(info[0]));
  while (TheMapLink->StartMapping(path) != 0) SleepMs(1);
  MapperLogChannel.KeepLoopAlive(true);
  return NumericResult(info.Env(), 0);
}

Napi::Value EndMapping(const Napi::CallbackInfo& info) {
  const int result = TheMapLink->EndMapping();
  MapperLogChannel.KeepLoopAlive(false);
  return NumericResult(info.Env(), result);
}

Napi::Value ReadEvents(const Napi::CallbackInfo& info) {
  CheckArgs(info, 1, {Arg::String});
  const std::string path = Utf8ToAnsiPath(ToUtf8String(info[0]));
  EventCategoryMap axisEvents, keyEvents;
  // The result is not looked at: whatever was read before a failure is handed on.
  if (VornEventsBinding* binding = NewVornEventsBinding(kSimulator)) binding->ReadEvents(path, axisEvents, keyEvents);
  Napi::Object result = Napi::Object::New(info.Env());
  result.Set("Axis", GroupByCategory(info.Env(), axisEvents));
  result.Set("Key", GroupByCategory(info.Env(), keyEvents));
  return result;
}

Napi::Value ResetDefaultEvents(const Napi::CallbackInfo& info) {
  CheckArgs(info, 2);
  if (!info[0].IsObject() || !info[1].IsString()) throw Napi::TypeError::New(info.Env(), kWrongArgumentType);
  const std::string inputDir = ToUtf8String(info[1]);
  Napi::Object devices = info[0].As<Napi::Object>();
  Napi::Array names = OwnEnumerableNames(devices);
  DefaultEventFileMap files;
  for (uint32_t k = 0; k < names.Length(); ++k) {
    Napi::Value key = names.Get(k);
    Napi::Value device = devices.Get(key);
    DefaultEventFile file;
    file.Name = ToUtf8String(ObjectProperty(device, "Name"));
    file.File = ToUtf8String(ObjectProperty(device, "File"));
    files.emplace(ToUtf8String(key), file);
  }
  VornDefaultEvents* defaults = NewVornDefaultEvents(kSimulator);
  const bool done = defaults->ResetDefaultEvents(inputDir, files) == 0;
  return BooleanResult(info.Env(), done, done ? std::string() : defaults->GetLastError());
}

Napi::Value DefaultSettingUp(const Napi::CallbackInfo& info) {
  CheckArgs(info, 1, {Arg::String});
  const std::string path = Utf8ToAnsiPath(ToUtf8String(info[0]));
  const bool done = TheVirtualDeviceConfig->DefaultSettingUp(path) == 0;
  return BooleanResult(info.Env(), done, done ? std::string() : TheVirtualDeviceConfig->GetLastError());
}

}  // namespace vorn::addon
