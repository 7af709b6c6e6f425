// The JavaScript form of the mapping configuration: ReadMapConfig and WriteMapConfig, the
// conversions that carry the store's content to and from JavaScript, and the events'
// conditions and outputs.
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "MapConfig.h"

#include "AddonState.h"
#include "Glue.h"
#include "JsFunctions.h"
#include "MapConfigJs.h"

namespace vorn::addon {
namespace {

// A list's value as an object: a list left out (undefined) or null is an empty list, as a
// field left out takes its empty value. Anything else converts as the host converts it.
Napi::Object ListObject(const Napi::Value& value) {
  if (value.IsUndefined() || value.IsNull()) return Napi::Object::New(value.Env());
  return value.ToObject();
}

// One field between a record and a JavaScript object, by the field's type.
struct Writer {
  Napi::Env env;
  Napi::Object object;
  void operator()(const char* key, unsigned value) { object.Set(key, Napi::Number::New(env, value)); }
  void operator()(const char* key, int value) { object.Set(key, Napi::Number::New(env, value)); }
  void operator()(const char* key, bool value) { object.Set(key, Napi::Boolean::New(env, value)); }
  void operator()(const char* key, const std::string& value) { object.Set(key, JsString(env, value)); }
  void operator()(const char* key, const std::vector<RangePair>& pairs) {
    Napi::Array list = Napi::Array::New(env, pairs.size());
    for (uint32_t k = 0; k < pairs.size(); ++k) {
      Napi::Object pair = Napi::Object::New(env);
      pair.Set("Min", Napi::Number::New(env, pairs[k].Min));
      pair.Set("Max", Napi::Number::New(env, pairs[k].Max));
      list.Set(k, pair);
    }
    object.Set(key, list);
  }
};

struct Reader {
  Napi::Object object;
  void operator()(const char* key, unsigned& value) { value = ToInt64Low32(object.Get(key)); }
  void operator()(const char* key, int& value) { value = ToInt32(object.Get(key)); }
  void operator()(const char* key, bool& value) { value = object.Get(key).ToBoolean(); }
  void operator()(const char* key, std::string& value) { value = ToUtf8String(object.Get(key)); }
  void operator()(const char* key, std::vector<RangePair>& pairs) {
    Napi::Object list = ListObject(object.Get(key));
    Napi::Array names = OwnEnumerableNames(list);
    for (uint32_t k = 0; k < names.Length(); ++k) {
      Reader item{list.Get(names.Get(k)).ToObject()};
      RangePair pair;
      item("Min", pair.Min);
      item("Max", pair.Max);
      pairs.push_back(pair);
    }
  }
};

// Each item kind's keys, in order; F is a Writer or a Reader, R the item (const or not).
template <typename F, typename R> void Fields(F& f, R& r, IfAxis*) { f("DeviceId", r.device_id); f("index", r.index); f("range", r.range); }
template <typename F, typename R> void Fields(F& f, R& r, IfCap*) { f("DeviceId", r.device_id); f("index", r.index); f("range", r.range); }
template <typename F, typename R> void Fields(F& f, R& r, IfButton*) { f("DeviceId", r.device_id); f("index", r.index); f("state", r.state); }

template <typename F, typename R> void Fields(F& f, R& r, Device*) {
  f("path", r.path); f("vid", r.vid); f("pid", r.pid); f("vendor_name", r.vendor_name); f("product_name", r.product_name);
}
// event_name and comment have no key: JavaScript neither sees nor sets them.
template <typename F, typename R> void Fields(F& f, R& r, AxisMap*) {
  f("DeviceId", r.device_id); f("index", r.index); f("v_index", r.v_index); f("v_device_id", r.v_device_id);
  f("curve_type", r.curve_type); f("is_reversed", r.is_reversed); f("rotate_group", r.rotate_group);
  f("rotate", r.rotate); f("lower", r.lower); f("center_lower", r.center_lower); f("center_upper", r.center_upper);
  f("upper", r.upper); f("zoom", r.zoom); f("curve", r.curve); f("x_pos", r.x_pos); f("y_pos", r.y_pos);
}

template <typename F, typename R> void OutputHead(F& f, R& r) {
  f("event_name", r.event_name); f("comment", r.comment); f("order", r.order); f("delay", r.delay);
}
template <typename F, typename R> void Fields(F& f, R& r, OutAxis*) {
  OutputHead(f, r);
  f("v_index", r.v_index); f("v_device_id", r.v_device_id); f("is_relative", r.is_relative);
  f("initial_velocity", r.initial_velocity); f("direction", r.direction); f("final_velocity", r.final_velocity);
  f("acceleration", r.acceleration); f("target_val", r.target_val);
}
template <typename F, typename R> void Fields(F& f, R& r, OutButton*) {
  OutputHead(f, r);
  f("v_index", r.v_index); f("v_device_id", r.v_device_id); f("way", r.way);
}
template <typename F, typename R> void Fields(F& f, R& r, OutCap*) {
  OutputHead(f, r);
  f("v_index", r.v_index); f("v_device_id", r.v_device_id); f("target_val", r.target_val); f("way", r.way);
}
template <typename F, typename R> void Fields(F& f, R& r, OutKey*) {
  OutputHead(f, r);
  f("v_name", r.v_name); f("v_usb_code", r.v_usb_code); f("way", r.way);
}
template <typename F, typename R> void Fields(F& f, R& r, OutMouse*) {
  OutputHead(f, r);
  f("v_name", r.v_name); f("is_button", r.is_button); f("is_relative", r.is_relative);
  f("initial_velocity", r.initial_velocity); f("direction", r.direction); f("final_velocity", r.final_velocity);
  f("acceleration", r.acceleration); f("target_val", r.target_val); f("way", r.way);
}

template <typename Item>
void ListToJs(Napi::Env env, Napi::Object& object, const char* key, const std::vector<Item>& items) {
  Napi::Array list = Napi::Array::New(env, items.size());
  for (uint32_t k = 0; k < items.size(); ++k) {
    Writer writer{env, Napi::Object::New(env)};
    Fields(writer, items[k], static_cast<Item*>(nullptr));
    list.Set(k, writer.object);
  }
  object.Set(key, list);
}

// A new item per property; output times stay 0, as a default-constructed item has them.
template <typename Item>
void JsToList(const Napi::Object& object, const char* key, std::vector<Item>& items) {
  Napi::Object list = ListObject(object.Get(key));
  Napi::Array names = OwnEnumerableNames(list);
  for (uint32_t k = 0; k < names.Length(); ++k) {
    Reader reader{list.Get(names.Get(k)).ToObject()};
    Item item{};
    Fields(reader, item, static_cast<Item*>(nullptr));
    items.push_back(std::move(item));
  }
}

template <typename Event>
void EventToJsImpl(const Event& event, Napi::Object& object) {
  Napi::Env env = object.Env();
  object.Set("logic", JsString(env, event.logic));
  ListToJs(env, object, "V_IfA", event.V_IfA);
  ListToJs(env, object, "V_IfB", event.V_IfB);
  ListToJs(env, object, "V_IfC", event.V_IfC);
  ListToJs(env, object, "V_OutA", event.V_OutA);
  ListToJs(env, object, "V_OutB", event.V_OutB);
  ListToJs(env, object, "V_OutC", event.V_OutC);
  ListToJs(env, object, "V_OutK", event.V_OutK);
  ListToJs(env, object, "V_OutM", event.V_OutM);
}

template <typename Event>
void JsToEventImpl(const Napi::Object& object, Event& event) {
  event.logic = ToUtf8String(object.Get("logic"));
  JsToList(object, "V_IfA", event.V_IfA);
  JsToList(object, "V_IfB", event.V_IfB);
  JsToList(object, "V_IfC", event.V_IfC);
  JsToList(object, "V_OutA", event.V_OutA);
  JsToList(object, "V_OutB", event.V_OutB);
  JsToList(object, "V_OutC", event.V_OutC);
  JsToList(object, "V_OutK", event.V_OutK);
  JsToList(object, "V_OutM", event.V_OutM);
}

}  // namespace

void EventsToJs(const AxisEvent& event, Napi::Object& object) { EventToJsImpl(event, object); }
void EventsToJs(const ButtonEvent& event, Napi::Object& object) { EventToJsImpl(event, object); }
void EventsToJs(const CapEvent& event, Napi::Object& object) { EventToJsImpl(event, object); }
void JsToEvents(const Napi::Object& object, AxisEvent& event) { JsToEventImpl(object, event); }
void JsToEvents(const Napi::Object& object, ButtonEvent& event) { JsToEventImpl(object, event); }
void JsToEvents(const Napi::Object& object, CapEvent& event) { JsToEventImpl(object, event); }

namespace {

// The trigger: one Min/Max object as its range for axis and hat events, none for buttons.
template <typename Event> constexpr bool kHasRange = !std::is_same_v<Event, ButtonEvent>;

template <typename Event>
void EventListToJs(Napi::Env env, Napi::Object& config, const char* key, const char* triggerKey,
                   const std::vector<Event>& events) {
  Napi::Array list = Napi::Array::New(env, events.size());
  for (uint32_t k = 0; k < events.size(); ++k) {
    const Event& event = events[k];
    Napi::Object object = Napi::Object::New(env);
    Writer trigger{env, Napi::Object::New(env)};
    trigger("DeviceId", event.device_id);
    trigger("index", event.index);
    if constexpr (kHasRange<Event>) {
      Writer range{env, Napi::Object::New(env)};
      range("Min", event.Min);
      range("Max", event.Max);
      trigger.object.Set("range", range.object);
    }
    object.Set(triggerKey, trigger.object);
    EventsToJs(event, object);
    list.Set(k, object);
  }
  config.Set(key, list);
}

template <typename Event>
void JsToEventList(const Napi::Object& config, const char* key, const char* triggerKey, std::vector<Event>& events) {
  Napi::Object list = ListObject(config.Get(key));
  Napi::Array names = OwnEnumerableNames(list);
  for (uint32_t k = 0; k < names.Length(); ++k) {
    Napi::Object object = list.Get(names.Get(k)).ToObject();
    Event event{};
    Reader trigger{object.Get(triggerKey).ToObject()};
    trigger("DeviceId", event.device_id);
    trigger("index", event.index);
    if constexpr (kHasRange<Event>) {
      Reader range{trigger.object.Get("range").ToObject()};
      range("Min", event.Min);
      range("Max", event.Max);
    }
    JsToEvents(object, event);
    events.push_back(std::move(event));
  }
}

// The store's content outside the store: JavaScript runs only while such a copy is walked or
// filled, never while ConfigLock is held, so a getter or setter that calls ReadMapConfig or
// WriteMapConfig again finds the store whole, and a conversion that throws leaves it as it was.
struct ConfigRecords {
  unsigned char_genrate = 0, pulse_duration = 0, mouse_sensitivity = 0;
  std::string keyboard_layout, flight_platform, aircraft_name;
  std::vector<Device> V_Device;
  std::vector<AxisMap> V_AxisMap;
  std::vector<AxisEvent> V_AxisEvent;
  std::vector<ButtonEvent> V_ButtonEvent;
  std::vector<CapEvent> V_CapEvent;
};

// The six settings' keys, in order.
template <typename F, typename R> void Settings(F& f, R& r) {
  f("CharGenrate", r.char_genrate);
  f("PluseDuration", r.pulse_duration);
  f("MouseSensitivity", r.mouse_sensitivity);
  f("KeyboardLayout", r.keyboard_layout);
  f("FlightPlatform", r.flight_platform);
  f("AircraftName", r.aircraft_name);
}

// The members in the order the store's visitor hands them over.
auto Members(ConfigRecords& r) {
  return std::tie(r.char_genrate, r.pulse_duration, r.mouse_sensitivity, r.keyboard_layout, r.flight_platform,
                  r.aircraft_name, r.V_Device, r.V_AxisMap, r.V_AxisEvent, r.V_ButtonEvent, r.V_CapEvent);
}

ConfigRecords CopyOfStore() {
  ConfigRecords copy;
  TheMapConfig->AccessMapConfig([&copy](auto&... members) {
    copy = ConfigRecords{members...};
    return 0;
  });
  return copy;
}

// The records take the store's old content with them, to be freed after ConfigLock is released.
void ReplaceStore(ConfigRecords& records) {
  TheMapConfig->AccessMapConfig([&records](auto&... members) {
    std::apply([&](auto&... replacements) { (std::swap(members, replacements), ...); }, Members(records));
    return 0;
  });
}

// The configuration's keys set on the result object of a ReadMapConfig call.
void MapConfigToJs(const ConfigRecords& records, Napi::Object& result) {
  Napi::Env env = result.Env();
  Writer settings{env, result};
  Settings(settings, records);
  ListToJs(env, result, "V_Device", records.V_Device);
  ListToJs(env, result, "V_AxisMap", records.V_AxisMap);
  EventListToJs(env, result, "V_AxisEvent", "InA", records.V_AxisEvent);
  EventListToJs(env, result, "V_ButtonEvent", "InB", records.V_ButtonEvent);
  EventListToJs(env, result, "V_CapEvent", "InC", records.V_CapEvent);
}

// The configuration object of a WriteMapConfig call in records. A list that is undefined or
// null is empty; an item, trigger or trigger range that is throws the host's TypeError, and
// whatever a getter throws is thrown on.
ConfigRecords JsToMapConfig(const Napi::Object& config) {
  ConfigRecords records;
  Reader settings{config};
  Settings(settings, records);
  JsToList(config, "V_Device", records.V_Device);
  JsToList(config, "V_AxisMap", records.V_AxisMap);
  JsToEventList(config, "V_AxisEvent", "InA", records.V_AxisEvent);
  JsToEventList(config, "V_ButtonEvent", "InB", records.V_ButtonEvent);
  JsToEventList(config, "V_CapEvent", "InC", records.V_CapEvent);
  return records;
}

}  // namespace

Napi::Value ReadMapConfig(const Napi::CallbackInfo& info) {
  CheckArgs(info, 1, {Arg::String});
  Napi::Env env = info.Env();
  Napi::Object result = Napi::Object::New(env);
  const std::string path = Utf8ToAnsiPath(ToUtf8String(info[0]));
  if (TheMapConfig->LoadMapConfig(path) != 0) {
    result.Set("Error", Napi::Boolean::New(env, false));
    result.Set("ErrorMessage", JsString(env, AnsiToUtf8(TheMapConfig->GetLastError())));
    return result;
  }
  result.Set("Error", Napi::Boolean::New(env, true));
  MapConfigToJs(CopyOfStore(), result);
  return result;
}

// The whole object is converted before the store is touched: a conversion that throws leaves
// the store and the file as they were.
Napi::Value WriteMapConfig(const Napi::CallbackInfo& info) {
  CheckArgs(info, 2, {Arg::String});
  if (!info[1].IsObject() && !info[1].IsFunction()) throw Napi::TypeError::New(info.Env(), kWrongArgumentType);
  ConfigRecords records = JsToMapConfig(info[1].As<Napi::Object>());
  ReplaceStore(records);
  const std::string path = Utf8ToAnsiPath(ToUtf8String(info[0]));
  if (TheMapConfig->SaveMapConfig(path) == 0) return Napi::Number::New(info.Env(), 0);
  return JsString(info.Env(), AnsiToUtf8(TheMapConfig->GetLastError()));
}

}  // namespace vorn::addon
