/*
 * Writes the mapping configuration out as the text of a mapping file, building the string directly
 * instead of through a TinyXML document. PrintMapDocument puts the UTF-8 declaration first.
 * PrintDocument then walks the global settings, the devices, the axis maps and the three kinds of
 * events in that order, emitting each element through a Printer that tracks the nesting depth.
 * PrintEvent writes one event's In, If and Out sections, and the templates share the attribute
 * groups common to several record kinds. The first failed check stops printing and returns its
 * message, after which PrintMapDocument clears the text.
 */
#include "MapXmlWriter.h"

#include <tinyxml.h>

#include "AttributeText.h"
#include "MapConfigTexts.h"

namespace vorn::mapconfig {
namespace {

// PrintMapDocument replaces exactly this many bytes, taken as sizeof minus the terminating zero,
// when it declares a legacy encoding instead.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";

// Prints the document as TinyXML's printer prints the document built of the same elements
// and attributes (four spaces a level, an element without children closed with " />",
// values escaped by TinyXML itself and in single quotes when they hold a double quote),
// with CR LF line ends as a file opened in text mode writes them; straight from the
// records, without building the document first.
class Printer {
 public:
  explicit Printer(std::string& out) : out_(out) {}

  // Starts an element; its attributes follow, then Leaf() or Parent().
  Printer& Open(const char* name) {
    // Each level opened by Parent() adds four spaces, so File, two levels inside Root, is indented
    // by eight.
    out_.append(4 * depth_, ' ');
    out_ += '<';
    out_ += name;
    return *this;
  }
  Printer& Set(const char* name, const std::string& value) {
    // TinyXML keeps a value up to its first zero byte.
    if (value.find('\0') != std::string::npos) return Set(name, std::string(value.c_str()));
    const char quote = value.find('"') == std::string::npos ? '"' : '\'';
    out_ += ' ';
    out_ += name;
    out_ += '=';
    out_ += quote;
    TiXmlBase::EncodeString(value, &out_);
    out_ += quote;
    return *this;
  }
  Printer& Set(const char* name, const char* value) { return Set(name, std::string(value)); }
  Printer& Set(const char* name, unsigned value) { return Set(name, UnsignedText(value)); }
  Printer& Set(const char* name, int value) { return Set(name, IntText(value)); }
  // Leaf leaves the depth unchanged. Each Parent raises it and needs exactly one matching Close,
  // or every later line is indented wrongly.
  void Leaf() { out_ += " />\r\n"; }
  void Parent() {
    out_ += ">\r\n";
    ++depth_;
  }
  // Ends an element as Leaf() or Parent() and Close() would, once its children are known.
  void End(bool hasChildren) { hasChildren ? Parent() : Leaf(); }
  // The depth is lowered before indenting so the closing tag lines up with its opening tag.
  void Close(const char* name) {
    out_.append(4 * --depth_, ' ');
    out_ += "</";
    out_ += name;
    out_ += ">\r\n";
  }

 private:
  std::string& out_;
  // Counts the elements opened with Parent() and not yet closed.
  size_t depth_ = 0;
};

// Flattens the pairs into one comma list: {{1,5},{10,20}} gives "1,5,10,20", and an empty vector
// gives "".
std::string RangeText(const std::vector<RangePair>& ranges) {
  std::string text;
  for (const RangePair& r : ranges) {
    if (!text.empty()) text += ',';
    text += UnsignedText(r.Min) + ',' + UnsignedText(r.Max);
  }
  return text;
}

// Writes the six attributes shared by every output kind and leaves the tag open for the kind's own
// attributes.
template <class Output>
Printer& OpenOutput(Printer& p, const char* name, const Output& item) {
  return p.Open(name)
      .Set("event_name", item.event_name)
      .Set("comment", item.comment)
      .Set("initial_time", item.initial_time)
      .Set("final_time", item.final_time)
      .Set("order", item.order)
      .Set("delay", item.delay);
}

// The motion attributes, empty unless relative, and target_val, empty when relative.
template <class Output>
Printer& SetValueForm(Printer& p, const Output& item, bool relative, bool hasTarget) {
  // Unused attributes are still written as empty values, so every element of a kind carries the
  // same attributes in the same order.
  if (relative) {
    p.Set("direction", item.direction ? "+" : "-")
        .Set("initial_velocity", item.initial_velocity)
        .Set("final_velocity", item.final_velocity)
        .Set("acceleration", item.acceleration);
  } else {
    for (const char* name : {"direction", "initial_velocity", "final_velocity", "acceleration"}) p.Set(name, "");
  }
  // Callers pass hasTarget as the opposite of relative (except for mouse buttons), so at most one
  // of the motion group and target_val holds values.
  return hasTarget ? p.Set("target_val", item.target_val) : p.Set("target_val", "");
}

template <class Input>
Printer& OpenInput(Printer& p, const char* name, const Input& input) {
  return p.Open(name).Set("device_id", input.device_id).Set("index", input.index);
}

template <class Event>
const char* PrintEvent(Printer& p, const Event& event, const char* triggerName) {
  // Each event is printed as Event, holding In with its trigger element, then If and Out.
  p.Open("Event").Parent();
  p.Open("In").Parent();
  OpenInput(p, triggerName, event);
  // The requires-expression is checked at compile time, so only event types with a Min member get
  // a range on the trigger. For example, Min 100 and Max 200 give "100,200".
  if constexpr (requires { event.Min; }) p.Set("range", RangeText({{event.Min, event.Max}}));
  p.Leaf();
  p.Close("In");

  // The condition passed to End must match the one before Close("If"), or the depth would drift.
  p.Open("If").Set("logic", event.logic).End(!event.V_IfA.empty() || !event.V_IfB.empty() || !event.V_IfC.empty());
  for (const IfAxis& c : event.V_IfA) {
    // An axis condition with no ranges fails the save. The text already printed is discarded by
    // PrintMapDocument.
    if (c.range.empty()) return texts::kSaveNoRange;
    OpenInput(p, "Axis", c).Set("range", RangeText(c.range)).Leaf();
  }
  for (const IfButton& c : event.V_IfB) OpenInput(p, "Button", c).Set("state", c.state ? "press" : "release").Leaf();
  for (const IfCap& c : event.V_IfC) {
    if (c.range.empty()) return texts::kSaveNoRange;
    OpenInput(p, "Cap", c).Set("range", RangeText(c.range)).Leaf();
  }
  if (!event.V_IfA.empty() || !event.V_IfB.empty() || !event.V_IfC.empty()) p.Close("If");

  // This one flag decides both whether Out gets children and whether it is closed, which keeps the
  // depth balanced.
  const bool outputs = !event.V_OutA.empty() || !event.V_OutB.empty() || !event.V_OutC.empty() ||
                       !event.V_OutK.empty() || !event.V_OutM.empty() || !event.V_OutL.empty();
  p.Open("Out").End(outputs);
  for (const OutAxis& o : event.V_OutA) {
    OpenOutput(p, "Axis", o).Set("v_device_id", o.v_device_id).Set("v_index", o.v_index);
    SetValueForm(p, o, o.is_relative, !o.is_relative).Leaf();
  }
  for (const OutButton& o : event.V_OutB)
    OpenOutput(p, "Button", o).Set("v_device_id", o.v_device_id).Set("v_index", o.v_index).Set("way", o.way).Leaf();
  for (const OutCap& o : event.V_OutC)
    OpenOutput(p, "Cap", o)
        .Set("v_device_id", o.v_device_id)
        .Set("v_index", o.v_index)
        .Set("target_val", o.target_val)
        .Set("way", o.way)
        .Leaf();
  for (const OutKey& o : event.V_OutK)
    OpenOutput(p, "Key", o).Set("v_name", o.v_name).Set("v_usb_code", o.v_usb_code).Set("way", o.way).Leaf();
  for (const OutMouse& o : event.V_OutM) {
    // A mouse button output must name its way, so an empty way fails the save.
    if (o.is_button && o.way.empty()) return texts::kSaveMouseWay;
    OpenOutput(p, "Mouse", o).Set("v_name", o.v_name);
    // A button writes only way, with empty motion and target. A non-button writes motion or
    // target_val depending on is_relative, with way empty.
    bool relative = !o.is_button && o.is_relative;
    SetValueForm(p, o, relative, !o.is_button && !o.is_relative).Set("way", o.is_button ? o.way : std::string()).Leaf();
  }
  for (const OutLed& o : event.V_OutL) {
    OpenOutput(p, "Led", o).Set("device_id", o.device_id).Set("index", o.index);
    SetValueForm(p, o, o.is_relative, !o.is_relative).Leaf();
  }
  if (outputs) p.Close("Out");
  p.Close("Event");
  return nullptr;
}

// config is taken non-const because RotationGroupIndex is rebuilt here.
const char* PrintDocument(MapConfigData& config, Printer& p) {
  p.Open("Root").Parent();
  p.Open("Information").Parent();
  p.Open("File").Set("version", texts::kMappingFileVersion).Leaf();

  const GlobalArgSettings& g = config.GlobalArg;
  p.Open("GlobalArg").Set("char_genrate", g.char_genrate);
  // This check runs after char_genrate has been appended; on failure the whole text is cleared by
  // the caller.
  if (g.keyboard_layout.empty()) return texts::kSaveKeyboardLayout;
  p.Set("keyboard_layout", g.keyboard_layout)
      .Set("pulse_duration", g.pulse_duration)
      .Set("mouse_sensitivity", g.mouse_sensitivity)
      .Set("flight_platform", g.flight_platform)
      .Set("aircraft_name", g.aircraft_name)
      .Leaf();

  // A file with no devices is refused.
  if (config.V_Device.empty()) return texts::kSaveNoDevice;
  p.Open("Devices").Parent();
  for (size_t i = 0; i < config.V_Device.size(); ++i) {
    const Device& d = config.V_Device[i];
    p.Open("Device")
        .Set("device_id", static_cast<unsigned>(i))
        .Set("path", d.path)
        .Set("vid", d.vid)
        .Set("pid", d.pid)
        .Set("vendor_name", d.vendor_name)
        .Set("product_name", d.product_name)
        .Leaf();
  }
  p.Close("Devices");
  p.Close("Information");

  p.Open("Mapping").Parent();
  // The index is rebuilt from the current axis maps so no stale entry affects the check. Group 0
  // means no group, and each listed map is a copy.
  config.RotationGroupIndex.clear();
  for (const AxisMap& m : config.V_AxisMap)
    if (m.rotate_group != 0) config.RotationGroupIndex[m.rotate_group].push_back(m);
  if (!RotationGroupsValid(config.RotationGroupIndex)) return texts::kRotationGroup;
  for (const AxisMap& m : config.V_AxisMap)
    p.Open("Axis")
        .Set("device_id", m.device_id)
        .Set("index", m.index)
        .Set("event_name", m.event_name)
        .Set("comment", m.comment)
        .Set("v_device_id", m.v_device_id)
        .Set("v_index", m.v_index)
        .Set("curve_type", m.curve_type)
        .Set("is_reversed", m.is_reversed ? "true" : "false")
        .Set("rotate_group", m.rotate_group)
        .Set("rotate", m.rotate)
        .Set("lower", m.lower)
        .Set("center_lower", m.center_lower)
        .Set("center_upper", m.center_upper)
        .Set("upper", m.upper)
        .Set("zoom", m.zoom)
        .Set("curve", m.curve)
        .Set("x_pos", m.x_pos)
        .Set("y_pos", m.y_pos)
        .Leaf();

  const bool events = !config.V_AxisEvent.empty() || !config.V_ButtonEvent.empty() || !config.V_CapEvent.empty();
  p.Open("Events").End(events);
  for (const AxisEvent& e : config.V_AxisEvent)
    if (const char* failure = PrintEvent(p, e, "Axis")) return failure;
  for (const ButtonEvent& e : config.V_ButtonEvent)
    if (const char* failure = PrintEvent(p, e, "Button")) return failure;
  for (const CapEvent& e : config.V_CapEvent)
    if (const char* failure = PrintEvent(p, e, "Cap")) return failure;
  if (events) p.Close("Events");
  p.Close("Mapping");
  p.Close("Root");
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
    // Lead bytes 0xC0 and 0xC1 (overlong) and those above 0xF4 fall through to the rejection.
    // After 0xE0 the second byte must be at least 0xA0 (not overlong). After 0xED it must be at
    // most 0x9F (no surrogates). After 0xF0 it must be at least 0x90, and after 0xF4 at most 0x8F
    // (nothing past U+10FFFF).
    if (*p >= 0xC2 && *p <= 0xDF) length = 2;
    else if (*p >= 0xE0 && *p <= 0xEF) length = 3, low = *p == 0xE0 ? 0xA0 : 0x80, high = *p == 0xED ? 0x9F : 0xBF;
    else if (*p >= 0xF0 && *p <= 0xF4) length = 4, low = *p == 0xF0 ? 0x90 : 0x80, high = *p == 0xF4 ? 0x8F : 0xBF;
    else return false;
    // Length is checked before p[1] is read, so a lone 0xC3 as the last byte fails rather than
    // reading past the end.
    if (static_cast<size_t>(end - p) < length || p[1] < low || p[1] > high) return false;
    // Every further byte must be a continuation byte, 0x80 to 0xBF.
    for (size_t i = 2; i < length; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    p += length;
  }
  return true;
}

}  // namespace

const char* PrintMapDocument(MapConfigData& config, std::string& text) {
  // assign replaces whatever text held, so on success the result is the document alone.
  text.assign(kDeclaration);
  Printer printer(text);
  if (const char* failure = PrintDocument(config, printer)) {
    text.clear();
    return failure;
  }
  // An all-ASCII or well-formed UTF-8 result keeps the UTF-8 declaration even when the source file
  // declared another encoding.
  if (!config.SourceEncoding.empty() && !IsUtf8(text)) {
    // Texts of a file that was not UTF-8 keep their bytes: declare that file's encoding
    // again, so that the saved file reads as the loaded one did.
    text.replace(0, sizeof kDeclaration - 1,
                 "<?xml version=\"1.0\" encoding=\"" + config.SourceEncoding + "\" ?>\r\n");
  }
  return nullptr;
}

}  // namespace vorn::mapconfig
