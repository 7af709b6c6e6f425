/*
 * Reads a parsed mapping document into MapConfigData while checking its fixed layout: Root holds
 * Information (File, GlobalArg, Devices) and then Mapping (Axis maps, then Events). A Fields reads
 * each element's attributes in order and keeps only the first failure. The Reading that the Fields
 * share carries the declared device ids, the document-wide range-pair budget and the optional
 * MapConfigErrorPlace that Mark fills. Every reader returns null on success or a texts:: message
 * on its first failure, and ReadMapDocument stops there. Devices are read before Mapping so that
 * device_id references can be checked against DeviceIdTable.
 */
#include "MapXmlReader.h"

#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "AttributeText.h"
#include "CodePage.h"
#include "MapConfigTexts.h"

namespace vorn::mapconfig {
namespace {

// Null-safe: a missing element never matches, so callers can pass the result of FirstChildElement
// or NextSiblingElement directly.
bool Named(const TiXmlElement* element, const char* name) {
  return element && std::strcmp(element->Value(), name) == 0;
}

// A missing attribute and an empty one count alike.
bool Empty(const char* text) { return !text || !*text; }
// A missing attribute never equals any word.
bool Equal(const char* text, const char* expected) { return text && std::strcmp(text, expected) == 0; }

// No file holds more range pairs than this (some 50 MB in JavaScript): a real condition has a
// few, a real file a few thousand.
constexpr size_t kMaxRangePairs = 1000000;

// At most 60 bytes of a text, cut before a UTF-8 character that would not fit.
std::string Cut(const char* text) {
  // Example: in a 70-byte text whose byte 60 is the second byte of a two-byte character, the loop
  // steps back to that character's lead byte, keeping 59 bytes plus "...".
  constexpr size_t kMost = 60;
  size_t size = std::strlen(text);
  if (size <= kMost) return text;
  size_t end = kMost;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text, end) + "...";
}

// The element's path below Root, each name with its position among its same-named siblings
// where there are several.
std::string ElementPath(const TiXmlElement* element) {
  std::string path;
  // Walks from the element up through its element ancestors, prepending each name, and ends at a
  // parent that is not an element, such as the document.
  for (const TiXmlElement* e = element; e; e = e->Parent() ? e->Parent()->ToElement() : nullptr) {
    const bool top = !e->Parent() || !e->Parent()->ToElement();
    // Root is left out of the path unless it is the element itself, so a failure on Root reads
    // "Root".
    if (top && Named(e, "Root") && e != element) break;
    size_t before = 0, same = 0;
    // Counts the namesakes under the same parent and records the element's 1-based position among
    // them.
    for (const TiXmlElement* s = e->Parent() ? e->Parent()->FirstChildElement(e->Value()) : e; s;
         s = s->NextSiblingElement(e->Value())) {
      ++same;
      if (s == e) before = same;
    }
    std::string name = e->Value();
    // A lone element gets no index: the second of three Axis maps reads "Mapping/Axis[2]", and a
    // single Events reads "Mapping/Events".
    if (same > 1) name += "[" + std::to_string(before) + "]";
    path = path.empty() ? name : name + "/" + path;
  }
  return path;
}

// One reading of a document: the declared devices, what is left of the range budget, and
// where to tell the place of a failure (may be null).
struct Reading {
  // ReadMapDocument passes config.DeviceIdTable, which ReadDevices fills before any Mapping
  // element is read; FindFileElement passes an empty table.
  const DeviceIdMap& devices;
  // Null when the caller wants no place; Mark then does nothing.
  MapConfigErrorPlace* place;
  // Shared by every range list of one document, so many small lists together are held to the same
  // limit as one large one.
  size_t rangePairsLeft = kMaxRangePairs;

  // Records the place of a failure: the element (or none), its attribute (or none), a note.
  void Mark(const TiXmlElement* element, const char* attribute, std::string note) {
    if (!place) return;
    *place = {};
    if (element) {
      place->element = ElementPath(element);
      // Row is clamped at zero so that a negative row does not become a huge unsigned line.
      place->line = static_cast<unsigned>(std::max(element->Row(), 0));
    }
    if (attribute) {
      place->attribute = attribute;
      const char* value = element ? element->Attribute(attribute) : nullptr;
      // present tells a missing attribute from an empty one, since value stays empty in both
      // cases.
      place->present = value != nullptr;
      if (value) place->value = Cut(value);
    }
    place->note = std::move(note);
  }

  // A structure failure: found is the element in the wrong place, or null when the element
  // expected is missing from parent.
  const char* Misplaced(const char* text, const TiXmlElement* found, const TiXmlElement* parent,
                        const char* expected) {
    // A wrong element is marked at its own path and line. A missing one is marked at its parent,
    // or with no element when parent is null, as for a document without any element.
    if (found)
      Mark(found, nullptr, std::string("unexpected <") + found->Value() + ">, expected " + expected);
    else
      Mark(parent, nullptr, std::string("expected ") + expected + ", found none");
    return text;
  }
};

// The attributes of one element, read in the caller's order. The first failure is kept and
// every later read is skipped, so the fields named after it are left untouched.
class Fields {
 public:
  // Holds references only, so the element and the Reading must outlive the Fields.
  Fields(const TiXmlElement& element, Reading& reading) : element_(element), reading_(reading) {}

  const char* failure() const { return failure_; }
  bool ok() const { return !failure_; }
  void Fail(const char* message, const char* attribute, std::string note = {}) {
    // Only the first failure is recorded and marked, so the place always describes the message
    // that is returned.
    if (failure_) return;
    failure_ = message;
    reading_.Mark(&element_, attribute, std::move(note));
  }

  // The attribute's text, "" when missing.
  const char* Raw(const char* name) const {
    const char* text = element_.Attribute(name);
    return text ? text : "";
  }

  void Text(const char* name, std::string& field) {
    // Optional attribute: when it is missing, the field becomes the empty string rather than
    // staying untouched.
    if (ok()) field = Raw(name);
  }
  void RequiredText(const char* name, std::string& field, const char* message) {
    if (!ok()) return;
    const char* text = element_.Attribute(name);
    // Missing and empty both fail, and the field keeps its old value.
    if (Empty(text)) return Fail(message, name, "must not be empty");
    field = text;
  }
  void Unsigned(const char* name, unsigned& field, const char* message) {
    // A missing attribute cannot be read, so every attribute read this way is required; on failure
    // the field is not written.
    if (ok() && !ReadUnsigned(element_.Attribute(name), field)) Fail(message, name, kWholeNumber);
  }
  void Int(const char* name, int& field, const char* message) {
    if (ok() && !ReadInt(element_.Attribute(name), field)) Fail(message, name, kWholeNumber);
  }
  void DeviceRef(const char* name, unsigned& field, const char* form, const char* missing) {
    Unsigned(name, field, form);
    // The id is looked up only after it reads, so a form failure stops before the lookup; a
    // Reading with an empty table refuses every id.
    if (ok() && !reading_.devices.count(field))
      Fail(missing, name, "no Device declares device_id " + std::to_string(field));
  }
  // One of two words: first sets true, second false.
  void Choice(const char* name, const char* first, const char* second, bool& field, const char* message) {
    if (!ok()) return;
    const char* text = element_.Attribute(name);
    // The comparison is exact and case-sensitive, so "True" or a missing attribute fails.
    if (Equal(text, first))
      field = true;
    else if (Equal(text, second))
      field = false;
    else
      Fail(message, name, std::string("expected \"") + first + "\" or \"" + second + "\"");
  }
  // A range list: exactly two pieces for a trigger, an even number for a condition; each
  // pair goes to sink. The pieces are counted before they are cut out, so that no list
  // costs more than the file's range budget allows.
  template <class Sink>
  void Range(const texts::InputTexts& t, bool trigger, Sink sink) {
    if (!ok()) return;
    const char* text = element_.Attribute("range");
    if (Empty(text)) return Fail(t.range, "range", "must not be empty");
    // Counts commas to get the piece count without allocating: "0,100,200" is three pieces,
    // refused for a trigger and, being odd, for a condition.
    const size_t pieces = std::count(text, text + std::strlen(text), ',') + 1;
    if (trigger ? pieces != 2 : pieces % 2 != 0)
      return Fail(t.range_count, "range",
                  std::to_string(pieces) + (trigger ? " numbers, expected 2 (MIN,MAX)" : " numbers, expected pairs (MIN,MAX,...)"));
    // The budget is checked and spent before SplitString builds its vector, so an oversized list
    // is refused before any piece is cut out.
    if (pieces / 2 > reading_.rangePairsLeft)
      return Fail(t.range_count, "range",
                  "more than " + std::to_string(kMaxRangePairs) + " range pairs, the most a file may hold");
    reading_.rangePairsLeft -= pieces / 2;
    auto cut = SplitString(text, ',');
    // SplitString yields exactly the counted pieces and the count is even, so cut[i + 1] always
    // exists. Each piece is read leniently by ReadRangeValue, so "a,b" gives 0,0.
    for (size_t i = 0; i < cut.size(); i += 2) sink(RangePair{ReadRangeValue(cut[i]), ReadRangeValue(cut[i + 1])});
  }
 private:
  static constexpr char kWholeNumber[] = "expected a whole number";
  const TiXmlElement& element_;
  Reading& reading_;
  const char* failure_ = nullptr;
};

// device_id is read before index, so a bad device_id leaves index unread.
template <class Input>
void InputHead(Fields& f, Input& input, const texts::InputTexts& t) {
  f.DeviceRef("device_id", input.device_id, t.device_id, t.device_missing);
  f.Unsigned("index", input.index, t.index);
}

template <class Condition>
void RangeCondition(Fields& f, Condition& condition, const texts::InputTexts& t) {
  InputHead(f, condition, t);
  f.Range(t, false, [&](RangePair pair) { condition.range.push_back(pair); });
}

// Every output kind reads these six first; the four numbers are required because a missing
// attribute fails ReadUnsigned.
template <class Output>
void OutputHead(Fields& f, Output& out, const texts::OutputTexts& t) {
  f.Text("event_name", out.event_name);
  f.Text("comment", out.comment);
  f.Unsigned("initial_time", out.initial_time, texts::kOutInitialTime);
  f.Unsigned("final_time", out.final_time, texts::kOutFinalTime);
  f.Unsigned("order", out.order, t.order);
  f.Unsigned("delay", out.delay, t.delay);
}

// The value forms of OutAxis, OutLed and OutMouse: relative (motion), target and, for the
// mouse only, button. The attributes that are non-empty choose the form.
template <class Output>
void ValueForm(Fields& f, Output& out, const texts::OutputTexts& t) {
  // Only a type with is_button takes the mouse branches, decided at compile time.
  constexpr bool mouse = requires { out.is_button; };
  if (!f.ok()) return;
  const char* direction = f.Raw("direction");
  const char* initialVelocity = f.Raw("initial_velocity");
  const char* finalVelocity = f.Raw("final_velocity");
  const char* acceleration = f.Raw("acceleration");
  const char* target = f.Raw("target_val");
  // Other kinds ignore way here, so a way attribute on an Axis or Led output neither chooses a
  // form nor blocks one.
  const char* way = mouse ? f.Raw("way") : "";
  // motion needs all four motion attributes non-empty and still needs all four empty, so a mix of
  // the two matches no form.
  bool motion = *direction && *initialVelocity && *finalVelocity && *acceleration;
  bool still = !*direction && !*initialVelocity && !*finalVelocity && !*acceleration;
  // Example: direction="+" with the other three motion values and no target_val or way is a
  // motion; adding a target_val makes it match nothing.
  if (motion && !*target && !*way) {
    out.is_relative = true;
    f.Choice("direction", "+", "-", out.direction, t.direction);
    f.Unsigned("initial_velocity", out.initial_velocity, t.initial_velocity);
    f.Unsigned("final_velocity", out.final_velocity, t.final_velocity);
    f.Unsigned("acceleration", out.acceleration, t.acceleration);
  } else if (still && *target && !*way) {
    // In the target form only target_val is read, and is_relative keeps its default.
    f.Unsigned("target_val", out.target_val, t.target_val);
  } else if (still && !*target && *way) {  // only a mouse has a way here
    // The mouse's way text is stored as given, without checking the word.
    if constexpr (mouse) {
      out.is_button = true;
      out.way = way;
    }
  } else {
    std::string note;
    // Lists each attribute this kind takes, quoted and shortened, so the note shows the
    // combination found; way appears only for a mouse.
    for (const char* name : {"direction", "initial_velocity", "final_velocity", "acceleration", "target_val", "way"})
      if (mouse || std::strcmp(name, "way") != 0) note += std::string(name) + "=\"" + Cut(f.Raw(name)) + "\" ";
    note += mouse ? "(expected the first four for a motion, target_val alone or way alone)"
                  : "(expected the first four for a motion or target_val alone)";
    // The failure names no single attribute, since no one attribute decides the form.
    f.Fail(t.value, nullptr, std::move(note));
  }
}

// Reads If and Out of one event into its lists; the trigger is already read.
template <class Event>
const char* ReadEventBody(const TiXmlElement& in, Event& event, Reading& r) {
  const TiXmlElement* conditions = in.NextSiblingElement();
  // A missing If is marked at the Event, the parent of In.
  if (!Named(conditions, "If")) return r.Misplaced(texts::kNoIf, conditions, in.Parent()->ToElement(), "If after In");
  const char* logic = conditions->Attribute("logic");
  // logic must be exactly "and" or "or"; this failure is marked and returned directly, without a
  // Fields.
  if (!Equal(logic, "and") && !Equal(logic, "or")) {
    r.Mark(conditions, "logic", "expected \"and\" or \"or\"");
    return texts::kLogic;
  }
  event.logic = logic;
  for (const TiXmlElement* c = conditions->FirstChildElement(); c; c = c->NextSiblingElement()) {
    // Each condition gets its own Fields, but the loop returns at the first condition that fails.
    Fields f(*c, r);
    if (Named(c, "Axis")) {
      IfAxis item;
      RangeCondition(f, item, texts::kIfAxis);
      if (f.ok()) event.V_IfA.push_back(std::move(item));
    } else if (Named(c, "Button")) {
      IfButton item;
      InputHead(f, item, texts::kIfButton);
      f.Choice("state", "press", "release", item.state, texts::kIfButton.state);
      if (f.ok()) event.V_IfB.push_back(item);
    } else if (Named(c, "Cap")) {
      IfCap item;
      RangeCondition(f, item, texts::kIfCap);
      if (f.ok()) event.V_IfC.push_back(std::move(item));
    } else {
      // An element of any other name ends the read, and that element is marked.
      return r.Misplaced(texts::kBadCondition, c, conditions, "a condition: Axis, Button or Cap");
    }
    if (!f.ok()) return f.failure();
  }

  const TiXmlElement* outputs = conditions->NextSiblingElement();
  constexpr char kOutputs[] = "an output: Axis, Button, Cap, Key, Mouse or Led";
  if (!Named(outputs, "Out")) return r.Misplaced(texts::kNoOut, outputs, in.Parent()->ToElement(), "Out after If");
  // Unlike If, Out must hold at least one child.
  if (!outputs->FirstChildElement()) return r.Misplaced(texts::kBadOutput, nullptr, outputs, kOutputs);
  for (const TiXmlElement* c = outputs->FirstChildElement(); c; c = c->NextSiblingElement()) {
    Fields f(*c, r);
    if (Named(c, "Axis")) {
      OutAxis item;
      OutputHead(f, item, texts::kOutAxis);
      f.Unsigned("v_index", item.v_index, texts::kOutAxis.v_index);
      f.Unsigned("v_device_id", item.v_device_id, texts::kOutAxis.v_device_id);
      // For Axis outputs, v_index and v_device_id are required before the value form is chosen.
      ValueForm(f, item, texts::kOutAxis);
      if (f.ok()) event.V_OutA.push_back(std::move(item));
    } else if (Named(c, "Button")) {
      OutButton item;
      OutputHead(f, item, texts::kOutButton);
      f.Unsigned("v_index", item.v_index, texts::kOutButton.v_index);
      f.Unsigned("v_device_id", item.v_device_id, texts::kOutButton.v_device_id);
      // Any non-empty way is accepted here; the word is not compared.
      f.RequiredText("way", item.way, texts::kOutButton.way);
      if (f.ok()) event.V_OutB.push_back(std::move(item));
    } else if (Named(c, "Cap")) {
      OutCap item;
      OutputHead(f, item, texts::kOutCap);
      f.Unsigned("v_index", item.v_index, texts::kOutCap.v_index);
      f.Unsigned("v_device_id", item.v_device_id, texts::kOutCap.v_device_id);
      // Cap's target_val is required, unlike the value-form kinds, where it is one choice among
      // several.
      f.Unsigned("target_val", item.target_val, texts::kOutCap.target_val);
      f.RequiredText("way", item.way, texts::kOutCap.way);
      if (f.ok()) event.V_OutC.push_back(std::move(item));
    } else if (Named(c, "Key")) {
      OutKey item;
      OutputHead(f, item, texts::kOutKey);
      f.RequiredText("v_name", item.v_name, texts::kOutKey.v_name);
      f.Unsigned("v_usb_code", item.v_usb_code, texts::kOutKey.v_usb_code);
      f.RequiredText("way", item.way, texts::kOutKey.way);
      if (f.ok()) event.V_OutK.push_back(std::move(item));
    } else if (Named(c, "Mouse")) {
      OutMouse item;
      OutputHead(f, item, texts::kOutMouse);
      f.RequiredText("v_name", item.v_name, texts::kOutMouse.v_name);
      ValueForm(f, item, texts::kOutMouse);
      if (f.ok()) event.V_OutM.push_back(std::move(item));
    } else if (Named(c, "Led")) {
      OutLed item;
      OutputHead(f, item, texts::kOutLed);
      // Led checks device_id against the declared devices the way an input does.
      f.DeviceRef("device_id", item.device_id, texts::kOutLed.device_id, texts::kOutLed.device_missing);
      f.Unsigned("index", item.index, texts::kOutLed.index);
      ValueForm(f, item, texts::kOutLed);
      if (f.ok()) event.V_OutL.push_back(std::move(item));
    } else {
      return r.Misplaced(texts::kBadOutput, c, outputs, kOutputs);
    }
    // Only the first failing output is reported; outputs already appended stay in the local event,
    // which the caller then drops.
    if (!f.ok()) return f.failure();
  }
  return nullptr;
}

// An event with a ranged trigger (axis or hat).
template <class Event>
const char* ReadRangedEvent(const TiXmlElement& in, const TiXmlElement& trigger,
                            const texts::InputTexts& t, Reading& r, std::vector<Event>& list) {
  Event event;
  Fields f(trigger, r);
  InputHead(f, event, t);
  // The trigger range was checked to hold exactly two pieces, so the sink runs once and sets Min
  // and Max.
  f.Range(t, true, [&](RangePair pair) {
    event.Min = pair.Min;
    event.Max = pair.Max;
  });
  if (!f.ok()) return f.failure();
  if (const char* failure = ReadEventBody(in, event, r)) return failure;
  // The event joins the config only after its trigger, conditions and outputs have all read.
  list.push_back(std::move(event));
  return nullptr;
}

const char* ReadEvent(const TiXmlElement& element, MapConfigData& config, Reading& r) {
  const TiXmlElement* in = element.FirstChildElement();
  // A missing In is marked at the Event, and an element of another name at its own place.
  if (!Named(in, "In")) return r.Misplaced(texts::kNoIn, in, &element, "In first in Event");
  const TiXmlElement* trigger = in->FirstChildElement();
  if (Named(trigger, "Axis")) return ReadRangedEvent(*in, *trigger, texts::kInAxis, r, config.V_AxisEvent);
  if (Named(trigger, "Cap")) return ReadRangedEvent(*in, *trigger, texts::kInCap, r, config.V_CapEvent);
  // Also reached when In has no child, which is marked at In as found none.
  if (!Named(trigger, "Button")) return r.Misplaced(texts::kBadTrigger, trigger, in, "a trigger: Axis, Button or Cap");
  ButtonEvent event;
  Fields f(*trigger, r);
  InputHead(f, event, texts::kInButton);
  if (!f.ok()) return f.failure();
  if (const char* failure = ReadEventBody(*in, event, r)) return failure;
  config.V_ButtonEvent.push_back(std::move(event));
  return nullptr;
}

const char* ReadAxisMap(const TiXmlElement& element, MapConfigData& config, Reading& r) {
  AxisMap map;
  Fields f(element, r);
  f.DeviceRef("device_id", map.device_id, texts::kAxisDeviceId, texts::kAxisDeviceMissing);
  f.Unsigned("index", map.index, texts::kAxisIndex);
  f.Text("event_name", map.event_name);
  f.Text("comment", map.comment);
  f.Unsigned("v_index", map.v_index, texts::kAxisVIndex);
  f.Unsigned("v_device_id", map.v_device_id, texts::kAxisVDeviceId);
  f.RequiredText("curve_type", map.curve_type, texts::kAxisCurveType);
  f.Choice("is_reversed", "true", "false", map.is_reversed, texts::kAxisIsReversed);
  f.Unsigned("rotate_group", map.rotate_group, texts::kAxisRotateGroup);
  f.Int("rotate", map.rotate, texts::kAxisRotate);
  f.Int("lower", map.lower, texts::kAxisLower);
  f.Int("center_lower", map.center_lower, texts::kAxisCenterLower);
  f.Int("center_upper", map.center_upper, texts::kAxisCenterUpper);
  f.Int("upper", map.upper, texts::kAxisUpper);
  f.Int("zoom", map.zoom, texts::kAxisZoom);
  f.Int("curve", map.curve, texts::kAxisCurve);
  f.Int("x_pos", map.x_pos, texts::kAxisXPos);
  f.Int("y_pos", map.y_pos, texts::kAxisYPos);
  if (!f.ok()) return f.failure();
  // Each group gets a copy before the map is moved into V_AxisMap. Group 0 is not indexed, and a
  // map that fails to read goes into neither list.
  if (map.rotate_group != 0) config.RotationGroupIndex[map.rotate_group].push_back(map);
  config.V_AxisMap.push_back(std::move(map));
  return nullptr;
}

const char* ReadDevices(const TiXmlElement& devices, MapConfigData& config, Reading& r) {
  // An empty Devices fails before the loop.
  if (!devices.FirstChildElement()) return r.Misplaced(texts::kNoDevice, nullptr, &devices, "Device");
  for (const TiXmlElement* e = devices.FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (!Named(e, "Device")) return r.Misplaced(texts::kNoDevice, e, &devices, "Device");
    Device device;
    // The id goes only into DeviceIdTable; Device itself keeps no id.
    unsigned id = 0;
    Fields f(*e, r);
    f.RequiredText("path", device.path, texts::kDevicePath);
    f.Unsigned("device_id", id, texts::kDeviceId);
    // Written as soon as path and device_id read, before vid and pid, so a Device that then fails
    // still leaves its id in the table. A repeated id takes the later path.
    if (f.ok()) config.DeviceIdTable[id] = device.path;
    f.Unsigned("vid", device.vid, texts::kDeviceVid);
    f.Unsigned("pid", device.pid, texts::kDevicePid);
    f.Text("vendor_name", device.vendor_name);
    f.Text("product_name", device.product_name);
    if (!f.ok()) return f.failure();
    config.V_Device.push_back(std::move(device));
  }
  return nullptr;
}

// The lowest rotation group that has not exactly two members with equal rotate, or null.
const RotationGroupMap::value_type* BadRotationGroup(const RotationGroupMap& groups) {
  // Iteration order of the map is unspecified, so the lowest key is kept explicitly to report the
  // same group every time. Example: group 3 with one member and group 1 with rotate 10 and 20 both
  // fail, and group 1 is returned.
  const RotationGroupMap::value_type* bad = nullptr;
  for (const auto& group : groups) {
    const std::vector<AxisMap>& maps = group.second;
    if ((maps.size() != 2 || maps[0].rotate != maps[1].rotate) && (!bad || group.first < bad->first)) bad = &group;
  }
  return bad;
}

const char* LocateFile(const TiXmlDocument& doc, const TiXmlElement*& file, Reading& r) {
  const TiXmlElement* root = doc.FirstChildElement();
  // In a document with no element at all, root is null and the failure is marked with no element.
  if (!Named(root, "Root")) return r.Misplaced(texts::kNoRoot, root, nullptr, "Root");
  const TiXmlElement* information = root->FirstChildElement();
  if (!Named(information, "Information"))
    return r.Misplaced(texts::kNoInformation, information, root, "Information first in Root");
  file = information->FirstChildElement();
  if (!Named(file, "File")) return r.Misplaced(texts::kNoFile, file, information, "File first in Information");
  return nullptr;
}

}  // namespace

bool RotationGroupsValid(const RotationGroupMap& groups) { return !BadRotationGroup(groups); }

const char* FindFileElement(const TiXmlDocument& doc, const TiXmlElement*& file, MapConfigErrorPlace* place) {
  // Only the structure is read here, so no device table is needed.
  const DeviceIdMap none;
  Reading r{none, place};
  return LocateFile(doc, file, r);
}

std::string DeclaredLegacyEncoding(const TiXmlDocument& doc) {
  // Only the first declaration decides, because the loop returns as soon as it finds one.
  for (const TiXmlNode* node = doc.FirstChild(); node; node = node->NextSibling()) {
    const TiXmlDeclaration* declaration = node->ToDeclaration();
    if (!declaration) continue;
    // TinyXML reads the text as UTF-8 when the first declaration names UTF-8 (or UTF8) or no
    // encoding, and byte for byte under any other name.
    const std::string name = declaration->Encoding();
    const std::string lower = AsciiLower(name);
    // Prefix tests: a name starting with "utf-8" or "utf8", or a declaration without an encoding,
    // gives an empty result.
    if (name.empty() || lower.rfind("utf-8", 0) == 0 || lower.rfind("utf8", 0) == 0) return {};
    // Only a name that the writer can print back as it stands (an XML encoding name).
    bool plain = std::isalpha(static_cast<unsigned char>(name[0]));
    for (char c : name) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-');
    return plain ? name : std::string();
  }
  return {};
}

const char* ReadMapDocument(const TiXmlDocument& doc, MapConfigData& config, MapConfigErrorPlace* place) {
  Reading r{config.DeviceIdTable, place};
  // Set before any structure check, so it is set even when the read then fails.
  config.SourceEncoding = DeclaredLegacyEncoding(doc);
  const TiXmlElement* file = nullptr;
  if (const char* failure = LocateFile(doc, file, r)) return failure;
  // File was found as Information's first child, so its parent is Information.
  const TiXmlElement* information = file->Parent()->ToElement();
  if (!Equal(file->Attribute("version"), texts::kMappingFileVersion)) {
    r.Mark(file, "version", std::string("expected \"") + texts::kMappingFileVersion + "\"");
    return texts::kBadVersion;
  }

  const TiXmlElement* global = file->NextSiblingElement();
  if (!Named(global, "GlobalArg")) return r.Misplaced(texts::kNoGlobalArg, global, information, "GlobalArg after File");
  GlobalArgSettings& g = config.GlobalArg;
  Fields f(*global, r);
  f.Unsigned("char_genrate", g.char_genrate, texts::kCharGenrate);
  f.RequiredText("keyboard_layout", g.keyboard_layout, texts::kKeyboardLayout);
  f.Unsigned("pulse_duration", g.pulse_duration, texts::kPulseDuration);
  f.Unsigned("mouse_sensitivity", g.mouse_sensitivity, texts::kMouseSensitivity);
  f.Text("flight_platform", g.flight_platform);
  f.Text("aircraft_name", g.aircraft_name);
  // GlobalArg fields read before a failure keep their new values when the failure is returned.
  if (!f.ok()) return f.failure();

  const TiXmlElement* devices = global->NextSiblingElement();
  if (!Named(devices, "Devices")) return r.Misplaced(texts::kNoDevices, devices, information, "Devices after GlobalArg");
  if (const char* failure = ReadDevices(*devices, config, r)) return failure;

  // Mapping is found as Information's next sibling, whatever follows Devices inside Information.
  const TiXmlElement* mapping = information->NextSiblingElement();
  if (!Named(mapping, "Mapping"))
    return r.Misplaced(texts::kNoMapping, mapping, information->Parent()->ToElement(), "Mapping after Information");
  // Only the rotation index is cleared here; V_AxisMap and the other lists are appended to.
  config.RotationGroupIndex.clear();
  const TiXmlElement* child = mapping->FirstChildElement();
  // Axis maps are read while the children are named Axis, and the first other child must be
  // Events.
  for (; Named(child, "Axis"); child = child->NextSiblingElement())
    if (const char* failure = ReadAxisMap(*child, config, r)) return failure;
  // The group rule needs every Axis map, so it is checked after the loop and before any event is
  // read.
  if (const auto* bad = BadRotationGroup(config.RotationGroupIndex)) {
    std::string note = "rotate_group " + std::to_string(bad->first) + " has " + std::to_string(bad->second.size()) +
                       " axis maps (rotate";
    // Lists at most four rotate values. Example: group 2 holding maps with rotate 90, 90 and 0
    // gives "rotate_group 2 has 3 axis maps (rotate 90, 90, 0), expected two with equal rotate".
    for (size_t i = 0; i < bad->second.size() && i < 4; ++i) note += (i ? ", " : " ") + std::to_string(bad->second[i].rotate);
    r.Mark(mapping, nullptr, note + (bad->second.size() > 4 ? ", ...)" : ")") + ", expected two with equal rotate");
    return texts::kRotationGroup;
  }

  // With no element after the Axis maps, the note expects Events; with some other element, it
  // expects Axis or Events.
  if (!Named(child, "Events"))
    return r.Misplaced(texts::kNoEvents, child, mapping, child ? "Axis or Events" : "Events after the Axis maps");
  // An Events without children is accepted and reads no event.
  for (const TiXmlElement* e = child->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (!Named(e, "Event")) return r.Misplaced(texts::kNoEvent, e, child, "Event");
    if (const char* failure = ReadEvent(*e, config, r)) return failure;
  }
  // On failure, whatever was read before it stays in config.
  return nullptr;
}

}  // namespace vorn::mapconfig
