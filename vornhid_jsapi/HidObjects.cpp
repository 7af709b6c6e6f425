#include "HidObjects.h"

#include <algorithm>
#include <cstdio>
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

Napi::Object InputDataToJs(Napi::Env env, const std::string& path, const DIJOYSTATE2& s) {
  Napi::Object d = Napi::Object::New(env);
  auto number = [&](const char* name, double value) { d.Set(name, Napi::Number::New(env, value)); };
  number("lX", s.lX);
  number("lY", s.lY);
  number("lZ", s.lZ);
  number("lRx", s.lRx);
  number("lRy", s.lRy);
  number("lRz", s.lRz);
  d.Set("rglSlider", NumberArray(env, s.rglSlider));
  d.Set("rgdwPOV", NumberArray(env, s.rgdwPOV));
  d.Set("rgbButtons", NumberArray(env, s.rgbButtons));
  number("lVX", s.lVX);
  number("lVY", s.lVY);
  number("lVZ", s.lVZ);
  number("lVRx", s.lVRx);
  number("lVRy", s.lVRy);
  number("lVRz", s.lVRz);
  d.Set("rglVSlider", NumberArray(env, s.rglVSlider));
  number("lAX", s.lAX);
  number("lAY", s.lAY);
  number("lAZ", s.lAZ);
  number("lARx", s.lARx);
  number("lARy", s.lARy);
  number("lARz", s.lARz);
  d.Set("rglASlider", NumberArray(env, s.rglASlider));
  number("lFX", s.lFX);
  number("lFY", s.lFY);
  number("lFZ", s.lFZ);
  number("lFRx", s.lFRx);
  number("lFRy", s.lFRy);
  number("lFRz", s.lFRz);
  d.Set("rglFSlider", NumberArray(env, s.rglFSlider));
  Napi::Object o = Napi::Object::New(env);
  o.Set("DevPath", JsString(env, path));
  o.Set("Data", d);
  return o;
}

Napi::Object UpdateProgressToJs(Napi::Env env, const UpdateProgressEvent& progress) {
  Napi::Object o = Napi::Object::New(env);
  o.Set("ProgressPercent", Napi::Number::New(env, progress.percent));
  o.Set("Remind", Napi::Number::New(env, progress.remind));
  return o;
}

}  // namespace vorn::addon
