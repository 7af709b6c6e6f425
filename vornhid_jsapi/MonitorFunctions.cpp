// The monitor functions and the monitor channel: VornMonitor's lists reach JavaScript
// through MonitorChangeChannel, one array of monitors per delivery, the latest list winning.
#include <vector>

#include "AddonState.h"
#include "Glue.h"
#include "JsFunctions.h"

namespace vorn::addon {
namespace {

// How long Monitor_IdentifyMonitor shows the ids.
constexpr int kIdentifyMs = 3000;

// Guarded by MonitorChangeLock; never destroyed (the watcher may fire while the process ends).
std::vector<MonitorConfig>& PendingMonitors() {
  static std::vector<MonitorConfig>& list = *new std::vector<MonitorConfig>;
  return list;
}

// VornMonitor's thread (or the caller's), with the library's monitor lock held: store, wake.
void OnMonitorChange(std::vector<MonitorConfig> list) {
  std::lock_guard<std::mutex> guard(MonitorChangeLock);
  if (!MonitorChangeChannel.OpenLocked()) return;
  PendingMonitors() = std::move(list);
  MonitorChangeChannel.WakeLocked();
}

Napi::Object MonitorToJs(Napi::Env env, const MonitorConfig& monitor) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("id", JsString(env, monitor.id));
  object.Set("driveName", JsString(env, monitor.driveName));
  object.Set("direction", JsString(env, monitor.direction));
  object.Set("mode", JsString(env, monitor.mode));
  object.Set("left", Napi::Number::New(env, monitor.left));
  object.Set("top", Napi::Number::New(env, monitor.top));
  object.Set("right", Napi::Number::New(env, monitor.right));
  object.Set("bottom", Napi::Number::New(env, monitor.bottom));
  object.Set("width", Napi::Number::New(env, monitor.width));
  object.Set("height", Napi::Number::New(env, monitor.height));
  return object;
}

// The slot keeps its list after delivery.
void OnMonitorChangeAsync(napi_env env) {
  std::vector<MonitorConfig> list;
  {
    std::lock_guard<std::mutex> guard(MonitorChangeLock);
    list = PendingMonitors();
  }
  Napi::Env jsEnv(env);
  Napi::Array array = Napi::Array::New(jsEnv, list.size());
  for (size_t k = 0; k < list.size(); ++k) array.Set(static_cast<uint32_t>(k), MonitorToJs(jsEnv, list[k]));
  MonitorChangeChannel.Call(env, array);
}

Napi::Object ErrorMessageResult(Napi::Env env, const std::string& text) {
  Napi::Object result = Napi::Object::New(env);
  result.Set("ErrorMessage", JsString(env, text));
  return result;
}

}  // namespace

constinit EventChannel MonitorChangeChannel("VornMonitor.MonitorChange", MonitorChangeLock, OnMonitorChangeAsync);

// While the watcher runs, its changes keep the event loop alive.
Napi::Value Monitor_Open(const Napi::CallbackInfo& info) {
  MonitorChangeChannel.KeepLoopAlive(true);
  return NumericResult(info.Env(), TheMonitor->Open());
}

Napi::Value Monitor_Close(const Napi::CallbackInfo& info) {
  const int result = TheMonitor->Close();
  MonitorChangeChannel.KeepLoopAlive(false);
  return NumericResult(info.Env(), result);
}

Napi::Value Monitor_SetMonitor(const Napi::CallbackInfo& info) { return NumericResult(info.Env(), 0); }

// The list arrives through the channel in a later loop iteration.
Napi::Value Monitor_GetMonitor(const Napi::CallbackInfo& info) {
  return NumericResult(info.Env(), TheMonitor->GetMonitor());
}

Napi::Value Monitor_IdentifyMonitor(const Napi::CallbackInfo& info) {
  return NumericResult(info.Env(), TheMonitor->IdentifyMonitor(kIdentifyMs));
}

// Without an argument, undefined is stored and the library is still registered with.
Napi::Value Monitor_CB_MonitorChange(const Napi::CallbackInfo& info) {
  MonitorChangeChannel.StoreFunction(info.Env(), info[0]);
  return NumericResult(info.Env(), TheMonitor->CB_MonitorChange(OnMonitorChange));
}

Napi::Value Monitor_GetLastErr(const Napi::CallbackInfo& info) {
  return ErrorMessageResult(info.Env(), TheMonitor->GetLastError());
}

}  // namespace vorn::addon
