#include "MapConfigWarnings.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "AttributeText.h"
#include "XmlFile.h"

namespace vorn::mapconfig {
namespace {

// What each range is: the curves' tables (curve -18..18, zoom -10..10, the spline's point
// clamped to 1..99), the dead zones of one half of the travel (50 percent), the inputs that
// mapper reads (axes 0 to 7 of the delivered state, buttons 0 to 127, hats 0 to 3) and the
// outputs vJoy has (devices 1 to 16, axes 0 to 7, buttons 0 to 127, hats 0 to 3).
constexpr unsigned kLastDeviceAxis = 7, kLastButton = 127, kLastHat = 3;
constexpr unsigned kLastVJoyDevice = 15, kLastVJoyAxis = 7;
constexpr unsigned kLastAxisValue = 65535;
constexpr int kHalfTravel = 50;
// An order is kept as an int by the sequencing: larger values wrap round to negative ones.
constexpr unsigned kLastOrder = 2147483647;

constexpr std::string_view kWays[] = {"press", "release", "hold", "hold_reversed", "pulse", "pulse_reversed"};
constexpr const char* kWayText = "press, release, hold, hold_reversed, pulse or pulse_reversed";

bool Named(const TiXmlElement* element, const char* name) {
  return element && std::strcmp(element->Value(), name) == 0;
}

// parent/Name, with [n] for an element that may repeat: its position among its namesakes.
std::string Place(const std::string& parent, const TiXmlElement& element, bool repeats) {
  std::string place = parent.empty() ? element.Value() : parent + "/" + element.Value();
  if (!repeats) return place;
  int n = 1;
  for (const TiXmlElement* e = element.Parent()->FirstChildElement(element.Value()); e && e != &element;
       e = e->NextSiblingElement(element.Value()))
    ++n;
  return place + "[" + std::to_string(n) + "]";
}

class Checker {
 public:
  std::vector<MapConfigWarning> warnings;

  // Opens one element, whose checks are said at place, and says each of its attributes that
  // known does not list: the reader ignores them.
  void Open(const TiXmlElement& element, std::string place, const std::vector<const char*>& known) {
    element_ = &element;
    place_ = std::move(place);
    for (const TiXmlAttribute* a = element.FirstAttribute(); a; a = a->Next())
      if (std::none_of(known.begin(), known.end(), [&](const char* k) { return std::strcmp(k, a->Name()) == 0; }))
        Say(a->Name(), a->Value(), "");
  }

  const char* Text(const char* name) const {
    const char* text = element_->Attribute(name);
    return text ? text : "";
  }

  void AtMost(const char* name, unsigned last, const std::string& expected) {
    unsigned value = 0;
    if (ReadUnsigned(element_->Attribute(name), value) && value > last) Say(name, Text(name), expected);
  }
  // A value that may be empty (the form the output takes says which are used).
  void AtMostIfGiven(const char* name, unsigned last, const std::string& expected) {
    if (*Text(name)) AtMost(name, last, expected);
  }
  // true when the value lies in [low, high] (or cannot be read, which the reader has refused).
  bool Within(const char* name, int low, int high) {
    int value = 0;
    if (!ReadInt(element_->Attribute(name), value) || (value >= low && value <= high)) return true;
    Say(name, Text(name), std::to_string(low) + " to " + std::to_string(high));
    return false;
  }
  // Two zone limits of one half of the travel: together they must leave some of it.
  void SumAtMost(const char* a, const char* b, int high) {
    int x = 0, y = 0;
    if (ReadInt(element_->Attribute(a), x) && ReadInt(element_->Attribute(b), y) && x + y > high)
      Say(std::string(a) + "+" + b, std::string(Text(a)) + "+" + Text(b), "at most " + std::to_string(high) + " together");
  }
  void Way(bool mayBeEmpty = false) {
    const std::string_view way = Text("way");
    if (mayBeEmpty && way.empty()) return;
    if (std::find(std::begin(kWays), std::end(kWays), way) == std::end(kWays)) Say("way", Text("way"), kWayText);
  }
  void Range() {
    auto pieces = SplitString(Text("range"), ',');
    for (size_t i = 0; i + 1 < pieces.size(); i += 2)
      if (ReadRangeValue(pieces[i]) > ReadRangeValue(pieces[i + 1]))
        return Say("range", Text("range"), "MIN,MAX with MIN at most MAX");
  }
  void VJoyTarget(unsigned lastIndex) {
    AtMost("v_device_id", kLastVJoyDevice, "0 to " + std::to_string(kLastVJoyDevice));
    AtMost("v_index", lastIndex, "0 to " + std::to_string(lastIndex));
  }

  void Say(const std::string& attribute, const std::string& value, const std::string& expected) {
    warnings.push_back({place_, attribute, value, expected});
  }

 private:
  const TiXmlElement* element_ = nullptr;
  std::string place_;
};

// The last index of the input a trigger or a condition element names.
unsigned LastInputIndex(const TiXmlElement& element) {
  return Named(&element, "Axis") ? kLastDeviceAxis : Named(&element, "Button") ? kLastButton : kLastHat;
}

void Input(Checker& c, const TiXmlElement& element, const std::string& place) {
  const bool button = Named(&element, "Button");
  if (button)
    c.Open(element, place, {"device_id", "index", "state"});
  else
    c.Open(element, place, {"device_id", "index", "range"});
  const unsigned last = LastInputIndex(element);
  c.AtMost("index", last, "0 to " + std::to_string(last));
  if (!button) c.Range();
}

enum class WayUse { None, Required, WhenGiven };

// The output kinds by their own attributes, after the head that every kind has.
struct OutputKind {
  const char* name;
  std::vector<const char*> own;
  unsigned lastVIndex;  // of its vJoy target; 0 for a kind without one
  bool axisTarget;      // target_val is an axis value (0 to 65535)
  WayUse way;
};

const std::vector<OutputKind>& OutputKinds() {
  static const std::vector<OutputKind> kinds = [] {
    const std::vector<const char*> motion = {"direction", "initial_velocity", "final_velocity", "acceleration",
                                             "target_val"};
    auto with = [](std::vector<const char*> names, const std::vector<const char*>& more) {
      names.insert(names.end(), more.begin(), more.end());
      return names;
    };
    return std::vector<OutputKind>{
        {"Axis", with({"v_device_id", "v_index"}, motion), kLastVJoyAxis, true, WayUse::None},
        {"Button", {"v_device_id", "v_index", "way"}, kLastButton, false, WayUse::Required},
        {"Cap", {"v_device_id", "v_index", "target_val", "way"}, kLastHat, false, WayUse::Required},
        {"Key", {"v_name", "v_usb_code", "way"}, 0, false, WayUse::Required},
        {"Mouse", with(with({"v_name"}, motion), {"way"}), 0, false, WayUse::WhenGiven},
        {"Led", with({"device_id", "index"}, motion), 0, true, WayUse::None},
    };
  }();
  return kinds;
}

void Output(Checker& c, const TiXmlElement& out, const std::string& place) {
  const auto& kinds = OutputKinds();
  const auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const OutputKind& k) { return Named(&out, k.name); });
  if (kind == kinds.end()) return;
  std::vector<const char*> known = {"event_name", "comment", "initial_time", "final_time", "order", "delay"};
  known.insert(known.end(), kind->own.begin(), kind->own.end());
  c.Open(out, place, known);
  c.AtMost("order", kLastOrder, "0 to " + std::to_string(kLastOrder));
  if (kind->lastVIndex) c.VJoyTarget(kind->lastVIndex);
  if (kind->axisTarget) c.AtMostIfGiven("target_val", kLastAxisValue, "0 to " + std::to_string(kLastAxisValue));
  if (kind->way != WayUse::None) c.Way(kind->way == WayUse::WhenGiven);
}

void AxisMap(Checker& c, const TiXmlElement& axis, const std::string& place) {
  c.Open(axis, place, {"device_id", "index", "event_name", "comment", "v_index", "v_device_id", "curve_type",
                       "is_reversed", "rotate_group", "rotate", "lower", "center_lower", "center_upper", "upper",
                       "zoom", "curve", "x_pos", "y_pos"});
  c.AtMost("index", kLastDeviceAxis, "0 to " + std::to_string(kLastDeviceAxis));
  c.VJoyTarget(kLastVJoyAxis);
  const std::string type = c.Text("curve_type");
  if (type == "S") {
    // Each limit is said on its own; their sum only when both lie in range.
    const bool low = c.Within("lower", 0, kHalfTravel) & c.Within("center_lower", 0, kHalfTravel);
    const bool high = c.Within("center_upper", 0, kHalfTravel) & c.Within("upper", 0, kHalfTravel);
    if (low) c.SumAtMost("lower", "center_lower", kHalfTravel);
    if (high) c.SumAtMost("center_upper", "upper", kHalfTravel);
    c.Within("zoom", -10, 10);
    c.Within("curve", -18, 18);
  } else if (type == "J") {
    c.Within("x_pos", 1, 99);
    c.Within("y_pos", 1, 99);
  } else {
    c.Say("curve_type", type, "S or J");  // the reader takes any text; another maps nothing
  }
}

void Event(Checker& c, const TiXmlElement& event, const std::string& place) {
  c.Open(event, place, {});
  const TiXmlElement* in = event.FirstChildElement();
  if (!Named(in, "In")) return;
  c.Open(*in, place + "/In", {});
  if (const TiXmlElement* trigger = in->FirstChildElement()) Input(c, *trigger, Place(place + "/In", *trigger, false));
  const TiXmlElement* conditions = in->NextSiblingElement();
  if (!Named(conditions, "If")) return;
  c.Open(*conditions, place + "/If", {"logic"});
  for (const TiXmlElement* e = conditions->FirstChildElement(); e; e = e->NextSiblingElement())
    Input(c, *e, Place(place + "/If", *e, true));
  const TiXmlElement* out = conditions->NextSiblingElement();
  if (!Named(out, "Out")) return;
  c.Open(*out, place + "/Out", {});
  for (const TiXmlElement* e = out->FirstChildElement(); e; e = e->NextSiblingElement())
    Output(c, *e, Place(place + "/Out", *e, true));
}

}  // namespace

std::vector<MapConfigWarning> FindMapConfigWarnings(const TiXmlDocument& doc) {
  Checker c;
  const TiXmlElement* root = doc.FirstChildElement();
  if (!Named(root, "Root")) return {};
  c.Open(*root, "Root", {});
  const TiXmlElement* information = root->FirstChildElement();
  if (!Named(information, "Information")) return c.warnings;
  c.Open(*information, "Information", {});
  const TiXmlElement* file = information->FirstChildElement();
  if (!Named(file, "File")) return c.warnings;
  c.Open(*file, "Information/File", {"version"});
  const TiXmlElement* global = file->NextSiblingElement();
  if (!Named(global, "GlobalArg")) return c.warnings;
  c.Open(*global, "Information/GlobalArg", {"char_genrate", "keyboard_layout", "pulse_duration",
                                             "mouse_sensitivity", "flight_platform", "aircraft_name"});
  const TiXmlElement* devices = global->NextSiblingElement();
  if (!Named(devices, "Devices")) return c.warnings;
  c.Open(*devices, "Information/Devices", {});
  for (const TiXmlElement* d = devices->FirstChildElement("Device"); d; d = d->NextSiblingElement("Device")) {
    c.Open(*d, Place("Information/Devices", *d, true), {"device_id", "path", "vid", "pid", "vendor_name", "product_name"});
  }
  const TiXmlElement* mapping = information->NextSiblingElement();
  if (!Named(mapping, "Mapping")) return c.warnings;
  c.Open(*mapping, "Mapping", {});
  const TiXmlElement* e = mapping->FirstChildElement();
  for (; Named(e, "Axis"); e = e->NextSiblingElement()) AxisMap(c, *e, Place("Mapping", *e, true));
  if (!Named(e, "Events")) return c.warnings;
  c.Open(*e, "Mapping/Events", {});
  for (const TiXmlElement* event = e->FirstChildElement("Event"); event; event = event->NextSiblingElement("Event"))
    Event(c, *event, Place("Mapping/Events", *event, true));
  return c.warnings;
}

std::vector<MapConfigWarning> FindMapConfigWarnings(const std::string& ansiPath) {
  TiXmlDocument doc;
  if (!LoadXmlFile(ansiPath, doc)) return {};
  return FindMapConfigWarnings(doc);
}

std::string WarningText(const MapConfigWarning& warning) {
  std::string text = warning.place + ": " + warning.attribute + "=\"" + warning.value + "\": ";
  return text + (warning.expected.empty() ? "not read, ignored" : "documented " + warning.expected);
}

}  // namespace vorn::mapconfig
