// The JavaScript forms of the VornHID records, shared by the VornHID channels and the CLS
// channels that carry the same maps.
#pragma once
#include <napi.h>

#include "HidEventSlots.h"
#include "VornHID.h"

namespace vorn::addon {

// Keyed by device path (ascending), then by part type in decimal.
Napi::Object PartMapToJs(Napi::Env env, const HwPartMap& parts);
// Keyed by device path (ascending).
Napi::Object DeviceMapToJs(Napi::Env env, const HwDeviceMap& devices);
// {"handle": path, "Data": {"<type>": fields, ...}}; one object under every key.
Napi::Object ReportToJs(Napi::Env env, const std::string& path, const DecodedReport& report);
// {"DevPath": path, "Data": the members of DIJOYSTATE2 in member order}.
Napi::Object InputDataToJs(Napi::Env env, const std::string& path, const DIJOYSTATE2& state);
Napi::Object UpdateProgressToJs(Napi::Env env, const UpdateProgressEvent& progress);

}  // namespace vorn::addon
