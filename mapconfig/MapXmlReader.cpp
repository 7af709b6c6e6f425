#include "MapXmlReader.h"

#include <tinyxml.h>

#include <cctype>
#include <cstring>
#include <string>

#include "AttributeText.h"
#include "CodePage.h"
#include "MapConfigTexts.h"

namespace vorn::mapconfig {
namespace {

bool Named(const TiXmlElement* element, const char* name) {
  return element && std::strcmp(element->Value(), name) == 0;
}

bool Empty(const char* text) { return !text || !*text; }
bool Equal(const char* text, const char* expected) { return text && std::strcmp(text, expected) == 0; }

// The attributes of one element, read in the caller's order. The first failure is kept and
// every later read is skipped, so the fields named after it are left untouched.
class Fields {
 public:
  Fields(const TiXmlElement& element, const DeviceIdMap& devices)
      : element_(element), devices_(devices) {}

  const char* failure() const { return failure_; }
  bool ok() const { return !failure_; }
  void Fail(const char* message) {
    if (!failure_) failure_ = message;
  }

  // The attribute's text, "" when missing.
  const char* Raw(const char* name) const {
    const char* text = element_.Attribute(name);
    return text ? text : "";
  }

  void Text(const char* name, std::string& field) {
    if (ok()) field = Raw(name);
  }
  void RequiredText(const char* name, std::string& field, const char* message) {
    if (!ok()) return;
    const char* text = element_.Attribute(name);
    if (Empty(text)) return Fail(message);
    field = text;
  }
  void Number(const char* text, unsigned& field, const char* message) {
    if (ok() && !ReadUnsigned(text, field)) Fail(message);
  }
  void Unsigned(const char* name, unsigned& field, const char* message) {
    if (ok()) Number(element_.Attribute(name), field, message);
  }
  void Int(const char* name, int& field, const char* message) {
    if (ok() && !ReadInt(element_.Attribute(name), field)) Fail(message);
  }
  void DeviceRef(const char* name, unsigned& field, const char* form, const char* missing) {
    Unsigned(name, field, form);
    if (ok() && !devices_.count(field)) Fail(missing);
  }
  // One of two words: first sets true, second false.
  void Choice(const char* text, const char* first, const char* second, bool& field,
              const char* message) {
    if (!ok()) return;
    if (Equal(text, first))
      field = true;
    else if (Equal(text, second))
      field = false;
    else
      Fail(message);
  }
  // A range list: exactly two pieces for a trigger, an even number for a condition; each
  // pair goes to sink.
  template <class Sink>
  void Range(const texts::InputTexts& t, bool trigger, Sink sink) {
    if (!ok()) return;
    const char* text = element_.Attribute("range");
    if (Empty(text)) return Fail(t.range);
    auto pieces = SplitString(text, ',');
    if (trigger ? pieces.size() != 2 : pieces.size() % 2 != 0) return Fail(t.range_count);
    for (size_t i = 0; i < pieces.size(); i += 2)
      sink(RangePair{ReadRangeValue(pieces[i]), ReadRangeValue(pieces[i + 1])});
  }

 private:
  const TiXmlElement& element_;
  const DeviceIdMap& devices_;
  const char* failure_ = nullptr;
};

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
  constexpr bool mouse = requires { out.is_button; };
  if (!f.ok()) return;
  const char* direction = f.Raw("direction");
  const char* initialVelocity = f.Raw("initial_velocity");
  const char* finalVelocity = f.Raw("final_velocity");
  const char* acceleration = f.Raw("acceleration");
  const char* target = f.Raw("target_val");
  const char* way = mouse ? f.Raw("way") : "";
  bool motion = *direction && *initialVelocity && *finalVelocity && *acceleration;
  bool still = !*direction && !*initialVelocity && !*finalVelocity && !*acceleration;
  if (motion && !*target && !*way) {
    out.is_relative = true;
    f.Choice(direction, "+", "-", out.direction, t.direction);
    f.Number(initialVelocity, out.initial_velocity, t.initial_velocity);
    f.Number(finalVelocity, out.final_velocity, t.final_velocity);
    f.Number(acceleration, out.acceleration, t.acceleration);
  } else if (still && *target && !*way) {
    f.Number(target, out.target_val, t.target_val);
  } else if (still && !*target && *way) {  // only a mouse has a way here
    if constexpr (mouse) {
      out.is_button = true;
      out.way = way;
    }
  } else {
    f.Fail(t.value);
  }
}

// Reads If and Out of one event into its lists; the trigger is already read.
template <class Event>
const char* ReadEventBody(const TiXmlElement& in, Event& event, const DeviceIdMap& devices) {
  const TiXmlElement* conditions = in.NextSiblingElement();
  if (!Named(conditions, "If")) return texts::kNoIf;
  const char* logic = conditions->Attribute("logic");
  if (!Equal(logic, "and") && !Equal(logic, "or")) return texts::kLogic;
  event.logic = logic;
  for (const TiXmlElement* c = conditions->FirstChildElement(); c; c = c->NextSiblingElement()) {
    Fields f(*c, devices);
    if (Named(c, "Axis")) {
      IfAxis item;
      RangeCondition(f, item, texts::kIfAxis);
      if (f.ok()) event.V_IfA.push_back(std::move(item));
    } else if (Named(c, "Button")) {
      IfButton item;
      InputHead(f, item, texts::kIfButton);
      f.Choice(c->Attribute("state"), "press", "release", item.state, texts::kIfButton.state);
      if (f.ok()) event.V_IfB.push_back(item);
    } else if (Named(c, "Cap")) {
      IfCap item;
      RangeCondition(f, item, texts::kIfCap);
      if (f.ok()) event.V_IfC.push_back(std::move(item));
    } else {
      return texts::kBadCondition;
    }
    if (!f.ok()) return f.failure();
  }

  const TiXmlElement* outputs = conditions->NextSiblingElement();
  if (!Named(outputs, "Out")) return texts::kNoOut;
  if (!outputs->FirstChildElement()) return texts::kBadOutput;
  for (const TiXmlElement* c = outputs->FirstChildElement(); c; c = c->NextSiblingElement()) {
    Fields f(*c, devices);
    if (Named(c, "Axis")) {
      OutAxis item;
      OutputHead(f, item, texts::kOutAxis);
      f.Unsigned("v_index", item.v_index, texts::kOutAxis.v_index);
      f.Unsigned("v_device_id", item.v_device_id, texts::kOutAxis.v_device_id);
      ValueForm(f, item, texts::kOutAxis);
      if (f.ok()) event.V_OutA.push_back(std::move(item));
    } else if (Named(c, "Button")) {
      OutButton item;
      OutputHead(f, item, texts::kOutButton);
      f.Unsigned("v_index", item.v_index, texts::kOutButton.v_index);
      f.Unsigned("v_device_id", item.v_device_id, texts::kOutButton.v_device_id);
      f.RequiredText("way", item.way, texts::kOutButton.way);
      if (f.ok()) event.V_OutB.push_back(std::move(item));
    } else if (Named(c, "Cap")) {
      OutCap item;
      OutputHead(f, item, texts::kOutCap);
      f.Unsigned("v_index", item.v_index, texts::kOutCap.v_index);
      f.Unsigned("v_device_id", item.v_device_id, texts::kOutCap.v_device_id);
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
      f.DeviceRef("device_id", item.device_id, texts::kOutLed.device_id, texts::kOutLed.device_missing);
      f.Unsigned("index", item.index, texts::kOutLed.index);
      ValueForm(f, item, texts::kOutLed);
      if (f.ok()) event.V_OutL.push_back(std::move(item));
    } else {
      return texts::kBadOutput;
    }
    if (!f.ok()) return f.failure();
  }
  return nullptr;
}

// An event with a ranged trigger (axis or hat).
template <class Event>
const char* ReadRangedEvent(const TiXmlElement& in, const TiXmlElement& trigger,
                            const texts::InputTexts& t, const DeviceIdMap& devices,
                            std::vector<Event>& list) {
  Event event;
  Fields f(trigger, devices);
  InputHead(f, event, t);
  f.Range(t, true, [&](RangePair pair) {
    event.Min = pair.Min;
    event.Max = pair.Max;
  });
  if (!f.ok()) return f.failure();
  if (const char* failure = ReadEventBody(in, event, devices)) return failure;
  list.push_back(std::move(event));
  return nullptr;
}

const char* ReadEvent(const TiXmlElement& element, MapConfigData& config) {
  const TiXmlElement* in = element.FirstChildElement();
  if (!Named(in, "In")) return texts::kNoIn;
  const TiXmlElement* trigger = in->FirstChildElement();
  const DeviceIdMap& devices = config.DeviceIdTable;
  if (Named(trigger, "Axis"))
    return ReadRangedEvent(*in, *trigger, texts::kInAxis, devices, config.V_AxisEvent);
  if (Named(trigger, "Cap"))
    return ReadRangedEvent(*in, *trigger, texts::kInCap, devices, config.V_CapEvent);
  if (!Named(trigger, "Button")) return texts::kBadTrigger;
  ButtonEvent event;
  Fields f(*trigger, devices);
  InputHead(f, event, texts::kInButton);
  if (!f.ok()) return f.failure();
  if (const char* failure = ReadEventBody(*in, event, devices)) return failure;
  config.V_ButtonEvent.push_back(std::move(event));
  return nullptr;
}

const char* ReadAxisMap(const TiXmlElement& element, MapConfigData& config) {
  AxisMap map;
  Fields f(element, config.DeviceIdTable);
  f.DeviceRef("device_id", map.device_id, texts::kAxisDeviceId, texts::kAxisDeviceMissing);
  f.Unsigned("index", map.index, texts::kAxisIndex);
  f.Text("event_name", map.event_name);
  f.Text("comment", map.comment);
  f.Unsigned("v_index", map.v_index, texts::kAxisVIndex);
  f.Unsigned("v_device_id", map.v_device_id, texts::kAxisVDeviceId);
  f.RequiredText("curve_type", map.curve_type, texts::kAxisCurveType);
  f.Choice(element.Attribute("is_reversed"), "true", "false", map.is_reversed, texts::kAxisIsReversed);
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
  if (map.rotate_group != 0) config.RotationGroupIndex[map.rotate_group].push_back(map);
  config.V_AxisMap.push_back(std::move(map));
  return nullptr;
}

const char* ReadDevices(const TiXmlElement& devices, MapConfigData& config) {
  if (!devices.FirstChildElement()) return texts::kNoDevice;
  for (const TiXmlElement* e = devices.FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (!Named(e, "Device")) return texts::kNoDevice;
    Device device;
    unsigned id = 0;
    Fields f(*e, config.DeviceIdTable);
    f.RequiredText("path", device.path, texts::kDevicePath);
    f.Unsigned("device_id", id, texts::kDeviceId);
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

}  // namespace

bool RotationGroupsValid(const RotationGroupMap& groups) {
  for (const auto& [group, maps] : groups)
    if (maps.size() != 2 || maps[0].rotate != maps[1].rotate) return false;
  return true;
}

const char* FindFileElement(const TiXmlDocument& doc, const TiXmlElement*& file) {
  const TiXmlElement* root = doc.FirstChildElement();
  if (!Named(root, "Root")) return texts::kNoRoot;
  const TiXmlElement* information = root->FirstChildElement();
  if (!Named(information, "Information")) return texts::kNoInformation;
  file = information->FirstChildElement();
  if (!Named(file, "File")) return texts::kNoFile;
  return nullptr;
}

std::string DeclaredLegacyEncoding(const TiXmlDocument& doc) {
  for (const TiXmlNode* node = doc.FirstChild(); node; node = node->NextSibling()) {
    const TiXmlDeclaration* declaration = node->ToDeclaration();
    if (!declaration) continue;
    // TinyXML reads the text as UTF-8 when the first declaration names UTF-8 (or UTF8) or no
    // encoding, and byte for byte under any other name.
    const std::string name = declaration->Encoding();
    const std::string lower = AsciiLower(name);
    if (name.empty() || lower.rfind("utf-8", 0) == 0 || lower.rfind("utf8", 0) == 0) return {};
    // Only a name that the writer can print back as it stands (an XML encoding name).
    bool plain = std::isalpha(static_cast<unsigned char>(name[0]));
    for (char c : name) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-');
    return plain ? name : std::string();
  }
  return {};
}

const char* ReadMapDocument(const TiXmlDocument& doc, MapConfigData& config) {
  config.SourceEncoding = DeclaredLegacyEncoding(doc);
  const TiXmlElement* file = nullptr;
  if (const char* failure = FindFileElement(doc, file)) return failure;
  const TiXmlElement* information = file->Parent()->ToElement();
  if (!Equal(file->Attribute("version"), texts::kMappingFileVersion)) return texts::kBadVersion;

  const TiXmlElement* global = file->NextSiblingElement();
  if (!Named(global, "GlobalArg")) return texts::kNoGlobalArg;
  GlobalArgSettings& g = config.GlobalArg;
  Fields f(*global, config.DeviceIdTable);
  f.Unsigned("char_genrate", g.char_genrate, texts::kCharGenrate);
  f.RequiredText("keyboard_layout", g.keyboard_layout, texts::kKeyboardLayout);
  f.Unsigned("pulse_duration", g.pulse_duration, texts::kPulseDuration);
  f.Unsigned("mouse_sensitivity", g.mouse_sensitivity, texts::kMouseSensitivity);
  f.Text("flight_platform", g.flight_platform);
  f.Text("aircraft_name", g.aircraft_name);
  if (!f.ok()) return f.failure();

  const TiXmlElement* devices = global->NextSiblingElement();
  if (!Named(devices, "Devices")) return texts::kNoDevices;
  if (const char* failure = ReadDevices(*devices, config)) return failure;

  const TiXmlElement* mapping = information->NextSiblingElement();
  if (!Named(mapping, "Mapping")) return texts::kNoMapping;
  config.RotationGroupIndex.clear();
  const TiXmlElement* child = mapping->FirstChildElement();
  for (; Named(child, "Axis"); child = child->NextSiblingElement())
    if (const char* failure = ReadAxisMap(*child, config)) return failure;
  if (!RotationGroupsValid(config.RotationGroupIndex)) return texts::kRotationGroup;

  if (!Named(child, "Events")) return texts::kNoEvents;
  for (const TiXmlElement* e = child->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (!Named(e, "Event")) return texts::kNoEvent;
    if (const char* failure = ReadEvent(*e, config)) return failure;
  }
  return nullptr;
}

}  // namespace vorn::mapconfig
