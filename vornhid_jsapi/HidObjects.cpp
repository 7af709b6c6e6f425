#include "HidObjects.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Glue.h"

namespace vorn::addon {
namespace {

template <typename Map>
std::vector<const typename Map::value_type*> SortedByKey(const Map& map) {
  std::vector<const typename Map::value_type*> entries;
  for (const auto& entry : map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  return entries;
}

// "%X.%02X": major byte, minor byte (0x010A gives "1.0A").
std::string VersionText(uint16_t version) {
  char text[16];
  std::snprintf(text, sizeof text, "%X.%02X", static_cast<unsigned>(version >> 8), static_cast<unsigned>(version & 0xFF));
  return text;
}

template <typename T, size_t N>
Napi::Array NumberArray(Napi::Env env, const T (&values)[N]) {
  Napi::Array array = Napi::Array::New(env, N);
  for (uint32_t i = 0; i < N; ++i) array.Set(i, Napi::Number::New(env, static_cast<double>(values[i])));
  return array;
}

Napi::Object PartToJs(Napi::Env env, const std::string& path, const HwPartInfo& part) {
  Napi::Object o = Napi::Object::New(env);
  o.Set("handle", JsString(env, path));
  o.Set("type", Napi::Number::New(env, part.type));
  o.Set("serial_number", JsString(env, part.serial_number));
  o.Set("device_mode", Napi::Number::New(env, part.device_mode));
  o.Set("firmware_complete", Napi::Boolean::New(env, part.firmware_complete));
  o.Set("use_count", Napi::Number::New(env, part.use_count));
  o.Set("hardware_version", JsString(env, VersionText(part.hardware_version)));
  o.Set("firmware_version", JsString(env, VersionText(part.firmware_version)));
  o.Set("axis_data", NumberArray(env, part.axis_data));
  o.Set("axis_raw_data", NumberArray(env, part.axis_raw_data));
  return o;
}

Napi::Object DeviceToJs(Napi::Env env, const HwDeviceInfo& d) {
  Napi::Object o = Napi::Object::New(env);
  o.Set("handle", Napi::Number::New(env, d.handle));
  o.Set("online_time", Napi::Number::New(env, d.online_time));
  o.Set("str_guid_instance", JsString(env, d.str_guid_instance));
  o.Set("path", JsString(env, d.path));
  o.Set("port_and_hub", JsString(env, d.port_and_hub));
  o.Set("pid", Napi::Number::New(env, d.pid));
  o.Set("vid", Napi::Number::New(env, d.vid));
  o.Set("product_name", JsString(env, d.product_name));
  o.Set("vendor_name", JsString(env, d.vendor_name));
  o.Set("axis_number", Napi::Number::New(env, d.axis_number));
  o.Set("button_number", Napi::Number::New(env, d.button_number));
  o.Set("cap_number", Napi::Number::New(env, d.cap_number));
  o.Set("hide_status", Napi::Boolean::New(env, d.hide_status));
  o.Set("axis_calibration_status", Napi::Number::New(env, d.axis_calibration_status));
  o.Set("axis_calibration_rightful", Napi::Number::New(env, d.axis_calibration_rightful));
  o.Set("axis_calibration_respond", NumberArray(env, d.axis_calibration_respond));
  return o;
}

}  // namespace

Napi::Object PartMapToJs(Napi::Env env, const HwPartMap& parts) {
  Napi::Object byPath = Napi::Object::New(env);
  for (const auto* device : SortedByKey(parts)) {
    Napi::Object byType = Napi::Object::New(env);
    for (const auto* part : SortedByKey(device->second))
      DefineOwn(byType, std::to_string(part->first), PartToJs(env, device->first, part->second));
    DefineOwn(byPath, device->first, byType);
  }
  return byPath;
}

Napi::Object DeviceMapToJs(Napi::Env env, const HwDeviceMap& devices) {
  Napi::Object byPath = Napi::Object::New(env);
  for (const auto* device : SortedByKey(devices)) DefineOwn(byPath, device->first, DeviceToJs(env, device->second));
  return byPath;
}

Napi::Object ReportToJs(Napi::Env env, const std::string& path, const DecodedReport& report) {
  Napi::Object fields = Napi::Object::New(env);
  for (const DecodedField& f : report.fields) {
    if (f.is_button) fields.Set(f.name, Napi::Boolean::New(env, f.value != 0));
    else fields.Set(f.name, Napi::Number::New(env, f.value));
  }
  Napi::Object data = Napi::Object::New(env);
  for (const std::string& key : report.keys) data.Set(key, fields);
  Napi::Object o = Napi::Object::New(env);
  o.Set("handle", JsString(env, path));
  o.Set("Data", data);
  return o;
}

namespace {

// A state becomes its object in one call of a function compiled once per environment, which
// reads the state from a buffer that the add-on fills: one call per state in place of some
// 170 property and element stores through Node-API.
static_assert(sizeof(DIJOYSTATE2) == 272 && offsetof(DIJOYSTATE2, rgdwPOV) == 32 &&
              offsetof(DIJOYSTATE2, rgbButtons) == 48 && offsetof(DIJOYSTATE2, lVX) == 176 &&
              offsetof(DIJOYSTATE2, lAX) == 208 && offsetof(DIJOYSTATE2, lFX) == 240);
constexpr const char* kInputDataBuilder = R"((function (buffer) {
  const i = new Int32Array(buffer), u = new Uint32Array(buffer), b = new Uint8Array(buffer);
  return function (path) {
    const buttons = [];
    for (let k = 48; k < 176; k++) buttons.push(b[k]);
    return { DevPath: path, Data: {
      lX: i[0], lY: i[1], lZ: i[2], lRx: i[3], lRy: i[4], lRz: i[5], rglSlider: [i[6], i[7]],
      rgdwPOV: [u[8], u[9], u[10], u[11]], rgbButtons: buttons,
      lVX: i[44], lVY: i[45], lVZ: i[46], lVRx: i[47], lVRy: i[48], lVRz: i[49], rglVSlider: [i[50], i[51]],
      lAX: i[52], lAY: i[53], lAZ: i[54], lARx: i[55], lARy: i[56], lARz: i[57], rglASlider: [i[58], i[59]],
      lFX: i[60], lFY: i[61], lFZ: i[62], lFRx: i[63], lFRy: i[64], lFRz: i[65], rglFSlider: [i[66], i[67]] } };
  };
}))";

struct InputDataBuilder {
  napi_ref function = nullptr;
  uint8_t* state = nullptr;  // the buffer the function reads, kept alive by the function
};

std::mutex builderLock;  // guards builders (each environment uses its own entry)
std::map<napi_env, InputDataBuilder>& builders = *new std::map<napi_env, InputDataBuilder>();

InputDataBuilder& BuilderOf(Napi::Env env) {
  std::lock_guard<std::mutex> guard(builderLock);
  auto [entry, made] = builders.try_emplace(env);
  if (!made) return entry->second;
  try {
    Napi::ArrayBuffer buffer = Napi::ArrayBuffer::New(env, sizeof(DIJOYSTATE2));
    Napi::Function build = env.RunScript(kInputDataBuilder).As<Napi::Function>().Call({buffer}).As<Napi::Function>();
    napi_create_reference(env, build, 1, &entry->second.function);
    entry->second.state = static_cast<uint8_t*>(buffer.Data());
  } catch (...) {
    builders.erase(entry);
    throw;
  }
  napi_add_env_cleanup_hook(
      env,
      [](void* arg) {
        napi_env gone = static_cast<napi_env>(arg);
        std::lock_guard<std::mutex> guard(builderLock);
        auto it = builders.find(gone);
        if (it == builders.end()) return;
        napi_delete_reference(gone, it->second.function);
        builders.erase(it);
      },
      static_cast<void*>(env));
  return entry->second;
}

}  // namespace

Napi::Object InputDataToJs(Napi::Env env, const std::string& path, const DIJOYSTATE2& s) {
  InputDataBuilder& builder = BuilderOf(env);
  std::memcpy(builder.state, &s, sizeof s);
  napi_value function = nullptr;
  napi_get_reference_value(env, builder.function, &function);
  return Napi::Function(env, function).Call({JsString(env, path)}).As<Napi::Object>();
}

Napi::Object UpdateProgressToJs(Napi::Env env, const UpdateProgressEvent& progress) {
  Napi::Object o = Napi::Object::New(env);
  o.Set("ProgressPercent", Napi::Number::New(env, progress.percent));
  o.Set("Remind", Napi::Number::New(env, progress.remind));
  return o;
}

}  // namespace vorn::addon
