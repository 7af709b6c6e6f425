// The JavaScript form of the mapping configuration's events, shared by the configuration's
// converters. Lists are walked by their own enumerable names (OwnEnumerableNames, Glue.h).
#pragma once
#include <napi.h>

#include "Glue.h"
#include "MappingRecords.h"

namespace vorn::addon {

// The logic and the eight carried lists of an event, record to JavaScript and back. LED outputs
// and output times have no JavaScript form.
void EventsToJs(const AxisEvent& event, Napi::Object& object);
void EventsToJs(const ButtonEvent& event, Napi::Object& object);
void EventsToJs(const CapEvent& event, Napi::Object& object);
void JsToEvents(const Napi::Object& object, AxisEvent& event);
void JsToEvents(const Napi::Object& object, ButtonEvent& event);
void JsToEvents(const Napi::Object& object, CapEvent& event);

}  // namespace vorn::addon
