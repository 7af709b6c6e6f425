// The channel that carries mapper's log lines (through VornMapLink) to JavaScript, and its
// registrar CB_Read. From StartMapping until mapping has ended (EndMapping, or mapper's end
// reported as "Off-line") the channel keeps the event loop running, so that the lines arrive.
#include <deque>
#include <string>

#include "AddonState.h"
#include "ControlPipeWire.h"
#include "Glue.h"
#include "JsFunctions.h"
#include "LogLevel.h"

namespace vorn::addon {
namespace {

struct MapperLogEntry {
  LOG_LEVEL level;
  std::string text;  // ANSI code page, as VornMapLink delivers it
};

// Guarded by MapperLogLock; never destroyed (VornMapLink's worker may fire while the process ends).
std::deque<MapperLogEntry>& PendingLog() {
  static std::deque<MapperLogEntry>& queue = *new std::deque<MapperLogEntry>;
  return queue;
}

// On VornMapLink's worker thread: every line is kept, in arrival order.
void OnMapperLog(const LOG_LEVEL& level, const std::string& text) {
  std::lock_guard<std::mutex> guard(MapperLogLock);
  if (!MapperLogChannel.OpenLocked()) return;
  PendingLog().push_back(MapperLogEntry{level, text});
  MapperLogChannel.WakeLocked();
}

void OnMapperLogAsync(napi_env env) {
  std::deque<MapperLogEntry> entries;
  {
    std::lock_guard<std::mutex> guard(MapperLogLock);
    entries.swap(PendingLog());
  }
  for (const MapperLogEntry& entry : entries) {
    // The end of mapper: mapping has ended, so its lines no longer keep the loop running.
    if (entry.level == LOG_LEVEL::WARN && entry.text == pipewire::OfflineNotice) MapperLogChannel.KeepLoopAlive(false);
    Napi::HandleScope scope(env);
    Napi::Object line = Napi::Object::New(env);
    line.Set("LogLevel", Napi::Number::New(env, static_cast<int32_t>(entry.level)));
    line.Set("Buffer", JsString(env, AnsiToUtf8(entry.text)));
    MapperLogChannel.Call(env, line);
  }
}

}  // namespace

constinit EventChannel MapperLogChannel("VornMapLink.Log", MapperLogLock, OnMapperLogAsync);

Napi::Value CB_Read(const Napi::CallbackInfo& info) {
  CheckArgs(info, 1);
  MapperLogChannel.StoreFunction(info.Env(), info[0]);
  return Napi::Number::New(info.Env(), TheMapLink->CB_Read(OnMapperLog));
}

}  // namespace vorn::addon
