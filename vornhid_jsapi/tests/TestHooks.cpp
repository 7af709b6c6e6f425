// VornAddonTestHooks.node: what the JavaScript tests reach besides the add-on. It shares the
// process's one platform layer and VornHID with the add-on, so setting the clock or the code
// page here sets them for the add-on too.
//   SetManualClock(ms), AdvanceManualClock(ms), ClearManualClock()
//   SetAnsiCodePage(936 | 65001)
//   ToInt32(v), ToInt64Low32(v), ToUint8(v), ToFloat(v), ToByteList(v), ToHexAddress(v)
//   OpenDevicesDirectly(): opens the devices through VornHID, past the add-on
//   EmitUpdateProgress(percent, remind): VornHID reports update progress as its update does
//   HidDevicePaths(): the paths of the devices VornHID has records of now, read without an event
//   SaveMapConfig(path): saves the process's mapping configuration store as it stands
//   PartMapToJs(paths), DeviceMapToJs(paths): the add-on's objects of maps keyed by those paths
//   InputDataObject(path, bytes): the CB_InputData argument of a state (272 bytes)
//   LeakBlock(bytes): allocates a block and forgets it, a leak for the leak checker to find
//   HoldThreads(n): starts n threads that each keep a block in a thread-local variable of this
//     module (in its dynamic TLS, the module being loaded late) and wait until the process
//     ends, for the leak checker to meet at exit
// Loaded before the add-on, it also writes at process exit, when VORN_EXIT_WITNESS names a
// file, how many devices VornHID still had open once the add-on's exit hook had run.
#include <napi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "CodePage.h"
#include "Glue.h"
#include "HidObjects.h"
#include "MapConfig.h"
#include "VornHID.h"
#include "VornUSBHID.h"

namespace {

using namespace vorn::addon;

void WriteExitWitness() {
  const char* file = std::getenv("VORN_EXIT_WITNESS");
  if (!file || !*file) return;
  size_t open = 0;
  NewVornHID()->CB_DeviceChange([&open](const HwDeviceMap& devices) { open = devices.size(); });
  std::ofstream(file) << "open devices: " << open << "\n";
}

// Exit handlers run in reverse order of registration: this one, registered when the hooks
// load, runs after those the add-on registers later.
const bool witnessRegistered = std::atexit(WriteExitWitness) == 0;

thread_local char* held = nullptr;

std::vector<std::string> Texts(const Napi::Value& value) {
  Napi::Array array = value.As<Napi::Array>();
  std::vector<std::string> texts;
  for (uint32_t k = 0; k < array.Length(); ++k) texts.push_back(array.Get(k).As<Napi::String>().Utf8Value());
  return texts;
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  auto set = [&](const char* name, auto body) { exports.Set(name, Napi::Function::New(env, body, name)); };
  set("SetManualClock", [](const Napi::CallbackInfo& info) {
    vorn::SetManualClock(info[0].As<Napi::Number>().Uint32Value());
    return info.Env().Undefined();
  });
  set("AdvanceManualClock", [](const Napi::CallbackInfo& info) {
    vorn::AdvanceManualClock(info[0].As<Napi::Number>().Uint32Value());
    return info.Env().Undefined();
  });
  set("ClearManualClock", [](const Napi::CallbackInfo& info) {
    vorn::ClearManualClock();
    return info.Env().Undefined();
  });
  set("SetAnsiCodePage", [](const Napi::CallbackInfo& info) {
    vorn::SetAnsiCodePage(info[0].As<Napi::Number>().Int32Value() == 936 ? vorn::CodePage::Gbk : vorn::CodePage::Utf8);
    return info.Env().Undefined();
  });
  set("InputDataObject", [](const Napi::CallbackInfo& info) -> Napi::Value {
    auto bytes = info[1].As<Napi::Uint8Array>();
    DIJOYSTATE2 state{};
    std::memcpy(&state, bytes.Data(), std::min(bytes.ByteLength(), sizeof state));
    return InputDataToJs(info.Env(), info[0].As<Napi::String>().Utf8Value(), state);
  });
  set("ToInt32", [](const Napi::CallbackInfo& info) -> Napi::Value {
    return Napi::Number::New(info.Env(), ToInt32(info[0]));
  });
  set("ToInt64Low32", [](const Napi::CallbackInfo& info) -> Napi::Value {
    return Napi::Number::New(info.Env(), ToInt64Low32(info[0]));
  });
  set("ToUint8", [](const Napi::CallbackInfo& info) -> Napi::Value {
    return Napi::Number::New(info.Env(), ToUint8(info[0]));
  });
  set("ToFloat", [](const Napi::CallbackInfo& info) -> Napi::Value {
    return Napi::Number::New(info.Env(), ToFloat(info[0]));
  });
  set("ToByteList", [](const Napi::CallbackInfo& info) -> Napi::Value {
    auto bytes = ToByteList(info[0]);
    Napi::Array array = Napi::Array::New(info.Env(), bytes.size());
    for (uint32_t i = 0; i < bytes.size(); ++i) array.Set(i, Napi::Number::New(info.Env(), bytes[i]));
    return array;
  });
  set("ToHexAddress", [](const Napi::CallbackInfo& info) -> Napi::Value {
    return Napi::Number::New(info.Env(), ToHexAddress(info[0]));
  });
  set("OpenDevicesDirectly", [](const Napi::CallbackInfo& info) -> Napi::Value {
    return Napi::Number::New(info.Env(), NewVornHID()->OpenDevices());
  });
  set("EmitUpdateProgress", [](const Napi::CallbackInfo& info) {
    static_cast<vorn::VornUSBHID*>(NewVornHID())->EmitUpdateProgress(info[0].As<Napi::Number>().DoubleValue(),
                                      static_cast<_UPDATE_REMIND>(info[1].As<Napi::Number>().Int32Value()));
    return info.Env().Undefined();
  });
  set("HidDevicePaths", [](const Napi::CallbackInfo& info) -> Napi::Value {
    auto* hid = static_cast<vorn::VornUSBHID*>(NewVornHID());
    std::vector<std::string> paths;
    {
      std::lock_guard<vorn::DeviceMutex> guard(hid->DeviceLock);
      for (const auto& [path, device] : hid->hw_device_map) paths.push_back(path);
    }
    Napi::Array array = Napi::Array::New(info.Env(), paths.size());
    for (uint32_t k = 0; k < paths.size(); ++k) array.Set(k, paths[k]);
    return array;
  });
  set("SaveMapConfig", [](const Napi::CallbackInfo& info) -> Napi::Value {
    return Napi::Number::New(info.Env(), NewMapConfig()->SaveMapConfig(info[0].As<Napi::String>().Utf8Value()));
  });
  // One part of type 0xBE01 per path.
  set("PartMapToJs", [](const Napi::CallbackInfo& info) -> Napi::Value {
    HwPartMap parts;
    for (const std::string& path : Texts(info[0])) parts[path][0xBE01].serial_number = path;
    return PartMapToJs(info.Env(), parts);
  });
  set("DeviceMapToJs", [](const Napi::CallbackInfo& info) -> Napi::Value {
    HwDeviceMap devices;
    for (const std::string& path : Texts(info[0])) devices[path].path = path;
    return DeviceMapToJs(info.Env(), devices);
  });
  set("LeakBlock", [](const Napi::CallbackInfo& info) {
    char* volatile block = new char[info[0].As<Napi::Number>().Uint32Value()];
    block[0] = 1;
    block = nullptr;
    return info.Env().Undefined();
  });
  set("HoldThreads", [](const Napi::CallbackInfo& info) {
    const uint32_t n = info[0].As<Napi::Number>().Uint32Value();
    std::atomic<uint32_t> started{0};
    for (uint32_t k = 0; k < n; ++k) {
      std::thread([&started] {
        held = new char[64];
        ++started;
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
      }).detach();
    }
    while (started < n) std::this_thread::yield();
    return info.Env().Undefined();
  });
  (void)witnessRegistered;
  return exports;
}

}  // namespace

NODE_API_MODULE(VornAddonTestHooks, Init)
