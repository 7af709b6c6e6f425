/*
 * Turns a device's axis, button and POV binding maps into the Lua diff text that DCS reads,
 * stating only how they differ from DCS's defaults. ComposeBindingText copies the default tables.
 * The axis writer and the key writer then match each event to its default by name and strip the
 * inputs both share with RemoveCommon. They write the rest as added or removed keys through one
 * LuaWriter and erase the consumed default, so defaults left over become removed-only entries.
 * Maps must pass ValidateBindingMaps first, since AxisKey and PovKey index eight-entry tables
 * without a check.
 */
#include "BindingText.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "EventsBindingTexts.h"

namespace vorn::dcs {
namespace {

using IndexList = std::vector<uint32_t>;
using PovList = std::vector<std::pair<uint32_t, uint32_t>>;

// Axis index i is written as kDcsAxisNames[i]; axis 3, for example, becomes JOY_RX.
constexpr const char* kDcsAxisNames[8] = {"JOY_X",  "JOY_Y",  "JOY_Z",       "JOY_RX",
                                          "JOY_RY", "JOY_RZ", "JOY_SLIDER1", "JOY_SLIDER2"};
constexpr const char* kDcsPovDirections[8] = {"U", "UR", "R", "DR", "D", "DL", "L", "UL"};
// direction / kPovStep picks the direction name: 9000 gives index 2, "R", and so does anything
// from 9000 to 13499; kPovLimit, 36000, is the first value past the eighth name.
constexpr uint32_t kPovStep = 4500;
constexpr uint32_t kPovLimit = kPovStep * 8;

// DCS's defaults, in table order. Every call works on fresh copies.
template <class List>
using DefaultTable = std::vector<std::pair<std::string, List>>;

// Pitch defaults to axis 1, JOY_Y, so a diff that binds Pitch to any other axis lists JOY_Y as
// removed.
const DefaultTable<IndexList> kDefaultAxisBindings = {
    {"Pitch", {1}}, {"Roll", {0}}, {"Rudder", {5}}, {"Thrust", {2}}};
// Every default POV binding is on POV 0, so only a device's first hat, written JOY_BTN_POV1_*, can
// match these by direction.
const DefaultTable<PovList> kDefaultPovBindings = {
    {"View Up slow", {{0, 0}}},          {"View Up Right slow", {{0, 4500}}},
    {"View Right slow", {{0, 9000}}},    {"View Down Right slow", {{0, 13500}}},
    {"View Down slow", {{0, 18000}}},    {"View Down Left slow", {{0, 22500}}},
    {"View Left slow", {{0, 27000}}},    {"View Up Left slow", {{0, 31500}}},
};

// Byte-sorted names of an unordered map, so the output and the first reported problem do not
// depend on hash order.
template <class Map>
std::vector<std::string> SortedNames(const Map& map) {
  std::vector<std::string> names;
  names.reserve(map.size());
  for (const auto& entry : map) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  return names;
}

// Linear search by name; the pointer stays valid only until the table changes size, for example
// through EraseDefault.
template <class List>
List* FindDefault(DefaultTable<List>& table, const std::string& name) {
  for (auto& entry : table)
    if (entry.first == name) return &entry.second;
  return nullptr;
}

template <class List>
void EraseDefault(DefaultTable<List>& table, const std::string& name) {
  std::erase_if(table, [&](const auto& entry) { return entry.first == name; });
}

// Takes out the inputs that both lists hold, one occurrence for one; the order of what is
// left stays.
template <class List>
void RemoveCommon(List& given, List& defaults) {
  // Example: given {1, 2, 1} and defaults {1, 3}. The first 1 is erased from given and 3 has no
  // match, leaving given {2, 1} and defaults {3}.
  List kept;
  for (const auto& input : defaults) {
    auto it = std::find(given.begin(), given.end(), input);
    if (it != given.end())
      given.erase(it);
    else
      kept.push_back(input);
  }
  defaults = std::move(kept);
}

// Requires axis below 8, as ValidateBindingMaps checks.
std::string AxisKey(uint32_t axis) { return kDcsAxisNames[axis]; }
// Zero-based button 0 becomes JOY_BTN1; the sum is taken in 64 bits, so button 4294967295 gives
// JOY_BTN4294967296 instead of wrapping to zero.
std::string ButtonKey(uint32_t button) { return "JOY_BTN" + std::to_string(uint64_t{button} + 1); }
// POV {0, 27000} gives JOY_BTN_POV1_L; the direction must be below kPovLimit.
std::string PovKey(const std::pair<uint32_t, uint32_t>& pov) {
  return "JOY_BTN_POV" + std::to_string(uint64_t{pov.first} + 1) + "_" +
         kDcsPovDirections[pov.second / kPovStep];
}

void AppendKeys(std::vector<std::string>& keys, const IndexList& list,
                std::string (*key)(uint32_t)) {
  for (uint32_t index : list) keys.push_back(key(index));
}
void AppendKeys(std::vector<std::string>& keys, const PovList& list) {
  for (const auto& pov : list) keys.push_back(PovKey(pov));
}

// Accumulates the diff text: Line indents with tabs and ends with CR LF. Finish appends the last
// line without one and moves the text out, so it must be the writer's last call.
class LuaWriter {
 public:
  explicit LuaWriter(const EventTable& events) : events_(events) {}

  void Line(int tabs, std::string_view text) {
    out_.append(static_cast<size_t>(tabs), '\t');
    out_ += text;
    out_ += "\r\n";
  }

  // One command entry: added list, name line, removed list; empty lists are left out.
  void Entry(const std::string& name, const std::vector<std::string>& added,
             const std::vector<std::string>& removed) {
    // An event missing from the event table is still written, under an empty command code.
    auto event = events_.find(name);
    const std::string code = event == events_.end() ? std::string() : event->second.dcs_code;
    Line(2, "[\"" + LuaEscape(code) + "\"] = {");
    if (!added.empty()) List("added", added);
    Line(3, "[\"name\"] = \"" + LuaEscape(name) + "\",");
    if (!removed.empty()) List("removed", removed);
    Line(2, "},");
  }

  std::string Finish() {
    out_ += "return diff";
    return std::move(out_);
  }

 private:
  // Keys are numbered from 1 as Lua lists are; they come from the fixed name tables and so are
  // written unescaped.
  void List(const char* label, const std::vector<std::string>& keys) {
    Line(3, std::string("[\"") + label + "\"] = {");
    for (size_t i = 0; i < keys.size(); ++i) {
      Line(4, "[" + std::to_string(i + 1) + "] = { ");
      Line(5, "[\"key\"] = \"" + keys[i] + "\",");
      Line(4, "},");
    }
    Line(3, "},");
  }

  const EventTable& events_;
  std::string out_;
};

// Axis table: left out when the axes are exactly DCS's defaults. With as many axis events as
// defaults, lists of equal length are compared (and later written) sorted.
bool AxesEqualDefaults(BindingIndexMap& axes, DefaultTable<IndexList>& defaults) {
  if (axes.size() != defaults.size()) return false;
  bool equal = true;
  for (auto& [name, list] : axes) {
    IndexList* fallback = FindDefault(defaults, name);
    // Continuing instead of returning lets every later list of equal length still be sorted for
    // WriteAxisTable.
    if (!fallback || fallback->size() != list.size()) {
      equal = false;
      continue;
    }
    std::sort(list.begin(), list.end());
    std::sort(fallback->begin(), fallback->end());
    if (*fallback != list) equal = false;
  }
  return equal;
}

// Example: Pitch bound to {3} gives an entry adding JOY_RX and removing JOY_Y; Roll, Rudder and
// Thrust then follow in the last loop as removed-only entries, since only defaults of unbound
// events remain there.
void WriteAxisTable(LuaWriter& lua, BindingIndexMap& axes, DefaultTable<IndexList>& defaults) {
  lua.Line(1, "[\"axisDiffs\"] = {");
  for (const std::string& name : SortedNames(axes)) {
    IndexList& given = axes[name];
    IndexList removed;
    if (IndexList* fallback = FindDefault(defaults, name)) {
      RemoveCommon(given, *fallback);
      removed = *fallback;
      EraseDefault(defaults, name);
    }
    // An event equal to its default empties both lists and writes nothing.
    if (given.empty() && removed.empty()) continue;
    std::vector<std::string> addedKeys, removedKeys;
    AppendKeys(addedKeys, given, AxisKey);
    AppendKeys(removedKeys, removed, AxisKey);
    lua.Entry(name, addedKeys, removedKeys);
  }
  for (const auto& [name, list] : defaults) {
    if (list.empty()) continue;
    std::vector<std::string> removedKeys;
    AppendKeys(removedKeys, list, AxisKey);
    lua.Entry(name, {}, removedKeys);
  }
  lua.Line(1, "},");
}

void WriteKeyTable(LuaWriter& lua, const BindingIndexMap& buttons, PovBindingMap& povs,
                   DefaultTable<PovList>& defaults) {
  lua.Line(1, "[\"keyDiffs\" ] = {");
  // DCS has no default button bindings, so buttons keep all their inputs.
  if (buttons.empty() && povs.size() == defaults.size()) {
    // Runs only with no buttons and as many POV events as defaults; lists of equal length are
    // sorted, so what RemoveCommon leaves is written in ascending order.
    for (auto& [name, list] : povs) {
      PovList* fallback = FindDefault(defaults, name);
      if (!fallback || fallback->size() != list.size()) continue;
      std::sort(list.begin(), list.end());
      std::sort(fallback->begin(), fallback->end());
    }
  }
  // After this, each POV event's default holds only the inputs the event lacks, which the loops
  // below write as removed.
  for (auto& [name, list] : povs)
    if (PovList* fallback = FindDefault(defaults, name)) RemoveCommon(list, *fallback);

  // A button event and a POV event of the same name are one DCS command: one entry.
  for (const std::string& name : SortedNames(buttons)) {
    std::vector<std::string> addedKeys, removedKeys;
    AppendKeys(addedKeys, buttons.at(name), ButtonKey);
    if (auto pov = povs.find(name); pov != povs.end()) {
      AppendKeys(addedKeys, pov->second);
      // Erasing the POV event keeps the next loop from writing the same name a second time.
      povs.erase(pov);
    }
    if (PovList* fallback = FindDefault(defaults, name)) {
      AppendKeys(removedKeys, *fallback);
      EraseDefault(defaults, name);
    }
    if (!addedKeys.empty() || !removedKeys.empty()) lua.Entry(name, addedKeys, removedKeys);
  }
  for (const std::string& name : SortedNames(povs)) {
    std::vector<std::string> addedKeys, removedKeys;
    AppendKeys(addedKeys, povs.at(name));
    if (PovList* fallback = FindDefault(defaults, name)) {
      AppendKeys(removedKeys, *fallback);
      EraseDefault(defaults, name);
    }
    if (!addedKeys.empty() || !removedKeys.empty()) lua.Entry(name, addedKeys, removedKeys);
  }
  // Left here are defaults whose names no button or POV event uses; with no POV events, all eight
  // view entries are written as removed.
  for (const auto& [name, list] : defaults) {
    if (list.empty()) continue;
    std::vector<std::string> removedKeys;
    AppendKeys(removedKeys, list);
    lua.Entry(name, {}, removedKeys);
  }
  lua.Line(1, "},");
}

// Sorted order makes the reported event the byte-smallest empty one when several are empty.
template <class Map>
std::optional<BindingProblem> FirstEmpty(const Map& map, const char* ending) {
  for (const std::string& name : SortedNames(map))
    if (map.at(name).empty()) return BindingProblem{name, ending};
  return std::nullopt;
}

}  // namespace

std::optional<BindingProblem> ValidateBindingMaps(const BindingIndexMap& axes,
                                               const BindingIndexMap& buttons,
                                               const PovBindingMap& povs) {
  if (auto problem = FirstEmpty(axes, texts::kAxisEmpty)) return problem;
  if (auto problem = FirstEmpty(buttons, texts::kButtonEmpty)) return problem;
  if (auto problem = FirstEmpty(povs, texts::kPovEmpty)) return problem;
  // The key tables have eight entries each; anything beyond them has no DCS name.
  for (const std::string& name : SortedNames(axes))
    for (uint32_t axis : axes.at(name))
      if (axis >= std::size(kDcsAxisNames)) return BindingProblem{name, texts::kAxisOutOfRange};
  // Only the direction is bounded: below 36000, direction / 4500 is at most 7, so PovKey stays
  // inside its table.
  for (const std::string& name : SortedNames(povs))
    for (const auto& pov : povs.at(name))
      if (pov.second >= kPovLimit) return BindingProblem{name, texts::kPovOutOfRange};
  return std::nullopt;
}

// The maps are taken by value because the writers sort, strip and erase them. The axis table is
// omitted when every axis event equals its default, while the key table is always written, even
// empty.
std::string ComposeBindingText(const EventTable& events, BindingIndexMap axes,
                               BindingIndexMap buttons, PovBindingMap povs) {
  DefaultTable<IndexList> defaultAxes = kDefaultAxisBindings;
  DefaultTable<PovList> defaultPovs = kDefaultPovBindings;
  LuaWriter lua(events);
  lua.Line(0, "local diff = {");
  if (!AxesEqualDefaults(axes, defaultAxes)) WriteAxisTable(lua, axes, defaultAxes);
  WriteKeyTable(lua, buttons, povs, defaultPovs);
  lua.Line(0, "}");
  return lua.Finish();
}

// Works byte by byte, so bytes 0x80 and above, such as parts of multi-byte characters, are copied
// unchanged.
std::string LuaEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        // Example: byte 0x01 becomes \001 and 0x7F becomes \127, Lua's decimal escapes.
        if (c < 0x20 || c == 0x7F) {
          // Three digits, so that a following digit cannot join the escape.
          char escaped[5];
          std::snprintf(escaped, sizeof escaped, "\\%03u", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

}  // namespace vorn::dcs
