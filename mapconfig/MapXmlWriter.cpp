#include "MapXmlWriter.h"

#include <tinyxml.h>

#include "AttributeText.h"
#include "MapConfigTexts.h"

namespace vorn::mapconfig {
namespace {

TiXmlElement* Add(TiXmlNode& parent, const char* name) {
  auto* element = new TiXmlElement(name);
  parent.LinkEndChild(element);
  return element;
}

void Set(TiXmlElement& e, const char* name, const std::string& value) { e.SetAttribute(name, value.c_str()); }
void Set(TiXmlElement& e, const char* name, const char* value) { e.SetAttribute(name, value); }
void Set(TiXmlElement& e, const char* name, unsigned value) { Set(e, name, UnsignedText(value)); }
void Set(TiXmlElement& e, const char* name, int value) { Set(e, name, IntText(value)); }

std::string RangeText(const std::vector<RangePair>& ranges) {
  std::string text;
  for (const RangePair& r : ranges) {
    if (!text.empty()) text += ',';
    text += UnsignedText(r.Min) + ',' + UnsignedText(r.Max);
  }
  return text;
}

template <class Output>
TiXmlElement* AddOutput(TiXmlElement& out, const char* name, const Output& item) {
  TiXmlElement* e = Add(out, name);
  Set(*e, "event_name", item.event_name);
  Set(*e, "comment", item.comment);
  Set(*e, "initial_time", item.initial_time);
  Set(*e, "final_time", item.final_time);
  Set(*e, "order", item.order);
  Set(*e, "delay", item.delay);
  return e;
}

// The motion attributes, empty unless relative, and target_val, empty when relative.
template <class Output>
void SetValueForm(TiXmlElement& e, const Output& item, bool relative, bool hasTarget) {
  if (relative) {
    Set(e, "direction", item.direction ? "+" : "-");
    Set(e, "initial_velocity", item.initial_velocity);
    Set(e, "final_velocity", item.final_velocity);
    Set(e, "acceleration", item.acceleration);
  } else {
    for (const char* name : {"direction", "initial_velocity", "final_velocity", "acceleration"})
      Set(e, name, "");
  }
  if (hasTarget)
    Set(e, "target_val", item.target_val);
  else
    Set(e, "target_val", "");
}

template <class Input>
TiXmlElement* AddInput(TiXmlElement& parent, const char* name, const Input& input) {
  TiXmlElement* e = Add(parent, name);
  Set(*e, "device_id", input.device_id);
  Set(*e, "index", input.index);
  return e;
}

template <class Event>
const char* AddEvent(TiXmlElement& events, const Event& event, const char* triggerName) {
  TiXmlElement* eventElement = Add(events, "Event");
  TiXmlElement* in = Add(*eventElement, "In");
  TiXmlElement* trigger = AddInput(*in, triggerName, event);
  if constexpr (requires { event.Min; }) Set(*trigger, "range", RangeText({{event.Min, event.Max}}));

  TiXmlElement* conditions = Add(*eventElement, "If");
  Set(*conditions, "logic", event.logic);
  for (const IfAxis& c : event.V_IfA) {
    if (c.range.empty()) return texts::kSaveNoRange;
    Set(*AddInput(*conditions, "Axis", c), "range", RangeText(c.range));
  }
  for (const IfButton& c : event.V_IfB) Set(*AddInput(*conditions, "Button", c), "state", c.state ? "press" : "release");
  for (const IfCap& c : event.V_IfC) {
    if (c.range.empty()) return texts::kSaveNoRange;
    Set(*AddInput(*conditions, "Cap", c), "range", RangeText(c.range));
  }

  TiXmlElement* out = Add(*eventElement, "Out");
  for (const OutAxis& o : event.V_OutA) {
    TiXmlElement* e = AddOutput(*out, "Axis", o);
    Set(*e, "v_device_id", o.v_device_id);
    Set(*e, "v_index", o.v_index);
    SetValueForm(*e, o, o.is_relative, !o.is_relative);
  }
  for (const OutButton& o : event.V_OutB) {
    TiXmlElement* e = AddOutput(*out, "Button", o);
    Set(*e, "v_device_id", o.v_device_id);
    Set(*e, "v_index", o.v_index);
    Set(*e, "way", o.way);
  }
  for (const OutCap& o : event.V_OutC) {
    TiXmlElement* e = AddOutput(*out, "Cap", o);
    Set(*e, "v_device_id", o.v_device_id);
    Set(*e, "v_index", o.v_index);
    Set(*e, "target_val", o.target_val);
    Set(*e, "way", o.way);
  }
  for (const OutKey& o : event.V_OutK) {
    TiXmlElement* e = AddOutput(*out, "Key", o);
    Set(*e, "v_name", o.v_name);
    Set(*e, "v_usb_code", o.v_usb_code);
    Set(*e, "way", o.way);
  }
  for (const OutMouse& o : event.V_OutM) {
    if (o.is_button && o.way.empty()) return texts::kSaveMouseWay;
    TiXmlElement* e = AddOutput(*out, "Mouse", o);
    Set(*e, "v_name", o.v_name);
    bool relative = !o.is_button && o.is_relative;
    SetValueForm(*e, o, relative, !o.is_button && !o.is_relative);
    Set(*e, "way", o.is_button ? o.way : std::string());
  }
  for (const OutLed& o : event.V_OutL) {
    TiXmlElement* e = AddOutput(*out, "Led", o);
    Set(*e, "device_id", o.device_id);
    Set(*e, "index", o.index);
    SetValueForm(*e, o, o.is_relative, !o.is_relative);
  }
  return nullptr;
}

// Whether the text is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF), which TinyXML's UTF-8 reading takes as it stands.
bool IsUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (*p >= 0xC2 && *p <= 0xDF) length = 2;
    else if (*p >= 0xE0 && *p <= 0xEF) length = 3, low = *p == 0xE0 ? 0xA0 : 0x80, high = *p == 0xED ? 0x9F : 0xBF;
    else if (*p >= 0xF0 && *p <= 0xF4) length = 4, low = *p == 0xF0 ? 0x90 : 0x80, high = *p == 0xF4 ? 0x8F : 0xBF;
    else return false;
    if (static_cast<size_t>(end - p) < length || p[1] < low || p[1] > high) return false;
    for (size_t i = 2; i < length; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    p += length;
  }
  return true;
}

const char* BuildDocument(MapConfigData& config, TiXmlDocument& doc) {
  doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  TiXmlElement* root = Add(doc, "Root");
  TiXmlElement* information = Add(*root, "Information");
  Set(*Add(*information, "File"), "version", texts::kMappingFileVersion);

  const GlobalArgSettings& g = config.GlobalArg;
  TiXmlElement* global = Add(*information, "GlobalArg");
  Set(*global, "char_genrate", g.char_genrate);
  if (g.keyboard_layout.empty()) return texts::kSaveKeyboardLayout;
  Set(*global, "keyboard_layout", g.keyboard_layout);
  Set(*global, "pulse_duration", g.pulse_duration);
  Set(*global, "mouse_sensitivity", g.mouse_sensitivity);
  Set(*global, "flight_platform", g.flight_platform);
  Set(*global, "aircraft_name", g.aircraft_name);

  TiXmlElement* devices = Add(*information, "Devices");
  if (config.V_Device.empty()) return texts::kSaveNoDevice;
  for (size_t i = 0; i < config.V_Device.size(); ++i) {
    const Device& d = config.V_Device[i];
    TiXmlElement* e = Add(*devices, "Device");
    Set(*e, "device_id", static_cast<unsigned>(i));
    Set(*e, "path", d.path);
    Set(*e, "vid", d.vid);
    Set(*e, "pid", d.pid);
    Set(*e, "vendor_name", d.vendor_name);
    Set(*e, "product_name", d.product_name);
  }

  TiXmlElement* mapping = Add(*root, "Mapping");
  config.RotationGroupIndex.clear();
  for (const AxisMap& m : config.V_AxisMap)
    if (m.rotate_group != 0) config.RotationGroupIndex[m.rotate_group].push_back(m);
  if (!RotationGroupsValid(config.RotationGroupIndex)) return texts::kRotationGroup;
  for (const AxisMap& m : config.V_AxisMap) {
    TiXmlElement* e = Add(*mapping, "Axis");
    Set(*e, "device_id", m.device_id);
    Set(*e, "index", m.index);
    Set(*e, "event_name", m.event_name);
    Set(*e, "comment", m.comment);
    Set(*e, "v_device_id", m.v_device_id);
    Set(*e, "v_index", m.v_index);
    Set(*e, "curve_type", m.curve_type);
    Set(*e, "is_reversed", m.is_reversed ? "true" : "false");
    Set(*e, "rotate_group", m.rotate_group);
    Set(*e, "rotate", m.rotate);
    Set(*e, "lower", m.lower);
    Set(*e, "center_lower", m.center_lower);
    Set(*e, "center_upper", m.center_upper);
    Set(*e, "upper", m.upper);
    Set(*e, "zoom", m.zoom);
    Set(*e, "curve", m.curve);
    Set(*e, "x_pos", m.x_pos);
    Set(*e, "y_pos", m.y_pos);
  }

  TiXmlElement* events = Add(*mapping, "Events");
  for (const AxisEvent& e : config.V_AxisEvent)
    if (const char* failure = AddEvent(*events, e, "Axis")) return failure;
  for (const ButtonEvent& e : config.V_ButtonEvent)
    if (const char* failure = AddEvent(*events, e, "Button")) return failure;
  for (const CapEvent& e : config.V_CapEvent)
    if (const char* failure = AddEvent(*events, e, "Cap")) return failure;
  return nullptr;
}

}  // namespace

const char* PrintMapDocument(MapConfigData& config, std::string& text) {
  text.clear();
  TiXmlDocument doc;
  if (const char* failure = BuildDocument(config, doc)) return failure;
  // TinyXML's printer (four spaces a level) ends lines with "\n", which a file opened in text
  // mode writes as CR LF. Attribute values never hold a raw line end: the printer escapes
  // every control character.
  TiXmlPrinter printer;
  doc.Accept(&printer);
  if (!config.SourceEncoding.empty() && !IsUtf8(printer.Str())) {
    // Texts of a file that was not UTF-8 keep their bytes: declare that file's encoding
    // again, so that the saved file reads as the loaded one did.
    doc.ReplaceChild(doc.FirstChild(), TiXmlDeclaration("1.0", config.SourceEncoding.c_str(), ""));
    printer = TiXmlPrinter();
    doc.Accept(&printer);
  }
  const std::string& printed = printer.Str();
  text.reserve(printed.size() + printed.size() / 16);
  for (char c : printed) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return nullptr;
}

}  // namespace vorn::mapconfig
