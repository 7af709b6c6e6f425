// The Lua text of a DCS joystick input-binding file: the differences of a device's bindings
// from DCS's default bindings. Pure functions, no I/O.
#pragma once
#include <optional>
#include <string>
#include <unordered_map>

#include "VornEventsBinding.h"

namespace vorn::dcs {

using EventTable = std::unordered_map<std::string, EventRecord>;

// A problem of the binding maps: the event's name and the ending of its text (a UTF-8 text of
// EventsBindingTexts.h that follows "Binding函数中事件(" + name).
struct BindingProblem {
  std::string event;
  const char* ending;
};

// The first problem of the three maps, or nullopt when they can be written: an event without
// inputs (axes, then buttons, then POVs), then an axis index above 7 or a POV direction of
// 36000 or more. Events are looked at in ascending byte order of their names.
std::optional<BindingProblem> ValidateBindingMaps(const BindingIndexMap& axes,
                                               const BindingIndexMap& buttons,
                                               const PovBindingMap& povs);

// The whole file text for maps that ValidateBindingMaps accepts: CR LF after every line but
// the last ("return diff"). Command codes come from events, empty for an unknown name. Events
// are written in ascending byte order of their names, defaults in the order of their tables,
// so the same call always gives the same bytes.
std::string ComposeBindingText(const EventTable& events, BindingIndexMap axes,
                               BindingIndexMap buttons, PovBindingMap povs);

// text as the body of a Lua string literal: DCS runs the file as Lua, so a quote, backslash,
// line break or control byte in a name must not end the literal. Other bytes stay as they are.
std::string LuaEscape(const std::string& text);

}  // namespace vorn::dcs
