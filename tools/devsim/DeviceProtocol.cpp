#include "DeviceProtocol.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

#include "CommandFields.h"
#include "DirectInputTypes.h"
#include "Simulator.h"

namespace vorn::devsim {

namespace {

constexpr uint32_t kSourceBase = 0x1000;
constexpr uint32_t kDestinationDevice = 1;

uint32_t Number(const nlohmann::json& v, const std::string& what) {
  return static_cast<uint32_t>(ParseInteger(v, what, 0, UINT32_MAX));
}

// One injected fault: applies to the next `count` answers to `command` (negative: all),
// after letting `skip` of them pass unchanged.
struct Fault {
  int command = -1;  // -1: every command
  std::string kind;  // "lose", "delay", "wrong_length", "wrong_address", "refuse", "result",
                     // "busy", "back", "drop", "restart"
  int count = 1;
  int skip = 0;
  uint32_t value = 0;     // refusal code, save result, length, delay in ms
};

struct SimPart {
  uint32_t type = 0;
  uint8_t serial3[6] = {};
  uint16_t hardware_type = 0, hardware_version = 0, firmware_type = 0, firmware_version = 0;
  uint8_t mode = 0;
  uint32_t use_count = 0;
  std::map<uint32_t, uint8_t> flash;           // byte-addressed, unset bytes read 0
  std::map<uint32_t, std::array<uint8_t, 4>> params;  // a missing address is invalid
  std::set<uint32_t> read_only;
  bool silent = false;
  std::vector<Fault> faults;
  uint8_t leds[256] = {};
  std::map<uint8_t, int32_t> lcd;
  bool hidden = false;
  // Update mode (mode 1): what the part received since the last start command.
  Report image;
  int64_t last_block = -1;  // offset of the last block taken
  uint32_t blocks = 0;
  uint32_t update_length = 0;
  uint16_t update_checksum = 0;
  bool stop_received = false;  // back to normal mode at the next restart
};

}  // namespace

struct DeviceModel {
  nlohmann::json part_descs;  // to rebuild the parts on every plug
  std::vector<SimPart> parts;
  // Controller.
  bool controller = false;
  uint32_t axes = 0, buttons = 0, hats = 0;
  int32_t range_min = 0, range_max = 65535;
  std::vector<uint32_t> slider_usages;
  GUID instance{};
  DIJOYSTATE2 state{};
  uint8_t device_leds[256] = {};
  bool device_hidden = false;
  bool restarting = false;
  // From the scenario: how the device takes a restart command.
  bool restart_without_parts = true;
  bool ignore_restart = false;
};

namespace {

// The members of an object field of a scenario object (none when it is missing).
const nlohmann::json& ObjectField(const nlohmann::json& desc, const char* key) {
  static const nlohmann::json none = nlohmann::json::object();
  if (!desc.contains(key)) return none;
  if (!desc[key].is_object()) throw std::runtime_error(std::string("\"") + key + "\" must be an object");
  return desc[key];
}

const nlohmann::json& ArrayField(const nlohmann::json& desc, const char* key) {
  static const nlohmann::json none = nlohmann::json::array();
  if (!desc.contains(key)) return none;
  if (!desc[key].is_array()) throw std::runtime_error(std::string("\"") + key + "\" must be an array");
  return desc[key];
}

// The hexadecimal text of one member of an object field.
Report HexMember(const char* field, const std::string& key, const nlohmann::json& v) {
  const std::string what = std::string("\"") + field + "\" member \"" + key + "\"";
  if (!v.is_string()) throw std::runtime_error(what + " must be hexadecimal text");
  try {
    return FromHex(v.get<std::string>());
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(what + ": " + e.what());
  }
}

SimPart ParsePart(const nlohmann::json& desc) {
  SimPart p;
  p.type = NumberField(desc, "type", 0);
  if (p.type == 0 || p.type == kDestinationDevice) throw std::runtime_error("a part needs a \"type\" other than 0 and 1");
  Report bytes = HexField(desc, "serial");
  if (!bytes.empty()) {
    if (bytes.size() != 12) throw std::runtime_error("\"serial\" is 24 hexadecimal digits");
    for (size_t i = 0; i < 12; ++i) p.flash[0x9C + static_cast<uint32_t>(i)] = bytes[i];
    std::memcpy(p.serial3, bytes.data(), 6);
  }
  if (desc.contains("serial3")) {
    Report bytes = HexField(desc, "serial3");
    if (bytes.size() != 6) throw std::runtime_error("\"serial3\" is 12 hexadecimal digits");
    std::memcpy(p.serial3, bytes.data(), 6);
  }
  p.hardware_type = static_cast<uint16_t>(NumberField(desc, "hardware_type", 1));
  p.hardware_version = static_cast<uint16_t>(NumberField(desc, "hardware_version", 0x0100));
  p.firmware_type = static_cast<uint16_t>(NumberField(desc, "firmware_type", 1));
  p.firmware_version = static_cast<uint16_t>(NumberField(desc, "firmware_version", 0x0100));
  p.mode = static_cast<uint8_t>(NumberField(desc, "mode", 0));
  p.use_count = NumberField(desc, "use_count", 0);
  if (BoolField(desc, "firmware_complete", true)) p.flash[4] = 1;
  for (auto& [address, hex] : ObjectField(desc, "flash").items()) {
    Report bytes = HexMember("flash", address, hex);
    uint32_t a = Number(address, "the flash address " + address);
    for (size_t i = 0; i < bytes.size(); ++i) p.flash[a + static_cast<uint32_t>(i)] = bytes[i];
  }
  for (auto& [address, hex] : ObjectField(desc, "params").items()) {
    Report bytes = HexMember("params", address, hex);
    if (bytes.size() != 4) throw std::runtime_error("a parameter is 8 hexadecimal digits");
    p.params[Number(address, "the parameter address " + address)] = {bytes[0], bytes[1], bytes[2], bytes[3]};
  }
  for (auto& a : ArrayField(desc, "read_only_params")) p.read_only.insert(Number(a, "a read-only parameter address"));
  p.silent = BoolField(desc, "silent", false);
  return p;
}

GUID GuidFromName(const std::string& name) {
  // A stable instance GUID per device name (FNV-1a spread over the fields).
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  GUID g{};
  g.Data1 = static_cast<uint32_t>(h);
  g.Data2 = static_cast<uint16_t>(h >> 32);
  g.Data3 = static_cast<uint16_t>(h >> 48);
  for (int i = 0; i < 8; ++i) {
    h = (h ^ static_cast<uint64_t>(i)) * 1099511628211ull;
    g.Data4[i] = static_cast<uint8_t>(h >> 56);
  }
  return g;
}

Report Answer(const SimPart& p, uint8_t command, std::initializer_list<uint8_t> payload) {
  Report r(14, 0);
  uint32_t source = kSourceBase + p.type;
  r[0] = 2;
  for (int i = 0; i < 4; ++i) r[1 + i] = static_cast<uint8_t>(source >> (8 * i));
  r[5] = static_cast<uint8_t>(1 + payload.size());
  r[6] = command;
  size_t i = 7;
  for (uint8_t b : payload)
    if (i < 14) r[i++] = b;
  return r;
}

uint32_t U24(const Report& f, size_t at) { return f[at] | f[at + 1] << 8 | f[at + 2] << 16; }
uint32_t U32(const Report& f, size_t at) { return U24(f, at) | static_cast<uint32_t>(f[at + 3]) << 24; }

void PutU24(Report& r, size_t at, uint32_t v) {
  for (int i = 0; i < 3; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::array<uint8_t, 4> FlashWord(SimPart& p, uint32_t address) {
  std::array<uint8_t, 4> w{};
  for (uint32_t i = 0; i < 4; ++i) {
    auto it = p.flash.find(address + i);
    w[i] = it == p.flash.end() ? 0 : it->second;
  }
  return w;
}

// Builds the part's answer to one command; empty when the part gives none.
Report Respond(SimDevice& device, DeviceModel& m, SimPart& p, const Report& f) {
  const uint8_t command = f[6];
  switch (command) {
    case 0:
      return Answer(p, 0, {});
    case 1:
      return Answer(p, 1, {static_cast<uint8_t>(p.hardware_type), static_cast<uint8_t>(p.hardware_type >> 8),
                           static_cast<uint8_t>(p.hardware_version), static_cast<uint8_t>(p.hardware_version >> 8)});
    case 2:
      return Answer(p, 2, {static_cast<uint8_t>(p.firmware_type), static_cast<uint8_t>(p.firmware_type >> 8),
                           static_cast<uint8_t>(p.firmware_version), static_cast<uint8_t>(p.firmware_version >> 8)});
    case 3:
      return Answer(p, 3, {p.serial3[0], p.serial3[1], p.serial3[2], p.serial3[3], p.serial3[4], p.serial3[5]});
    case 4:
      return Answer(p, 4, {});
    case 5: {
      uint32_t a = U24(f, 7);
      auto w = FlashWord(p, a);
      return Answer(p, 5, {f[7], f[8], f[9], w[0], w[1], w[2], w[3]});
    }
    case 6: {
      uint32_t a = U24(f, 7);
      for (uint32_t i = 0; i < 4; ++i) p.flash[a + i] = f[10 + i];
      return Answer(p, 6, {f[7], f[8], f[9]});
    }
    case 7: {
      size_t n = f[5] > 0 ? std::min<size_t>(f[5] - 1u, 7) : 0;
      Report r = Answer(p, 7, {});
      r[5] = static_cast<uint8_t>(n + 1);
      for (size_t i = 0; i < n; ++i) r[7 + i] = f[7 + i];
      return r;
    }
    case 24:
      return Answer(p, 24, {p.mode});
    case 65:
      m.device_hidden = f[7] != 0;
      return Answer(p, 65, {static_cast<uint8_t>(m.device_hidden)});
    case 66:
      return Answer(p, 66, {static_cast<uint8_t>(m.device_hidden)});
    case 67:
      p.use_count = U32(f, 7);
      [[fallthrough]];
    case 68:
      return Answer(p, command, {static_cast<uint8_t>(p.use_count), static_cast<uint8_t>(p.use_count >> 8),
                                 static_cast<uint8_t>(p.use_count >> 16), static_cast<uint8_t>(p.use_count >> 24)});
    case 69: {
      // Raw values derived from the axis number, so tests can tell axes apart.
      int16_t base = static_cast<int16_t>(f[7] * 100);
      auto lo = [](int v) { return static_cast<uint8_t>(v); };
      auto hi = [](int v) { return static_cast<uint8_t>(v >> 8); };
      return Answer(p, 69, {f[7], lo(base + 1), hi(base + 1), lo(base + 2), hi(base + 2), lo(base + 3), hi(base + 3)});
    }
    case 70: {
      int16_t value = static_cast<int16_t>(f[7] * 1000 + 7), precision = 12;
      return Answer(p, 70, {f[7], static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(precision), static_cast<uint8_t>(precision >> 8)});
    }
    case 71:
    case 72:
      return Answer(p, command, {f[7], 1});
    case 73:
      if (f[1] == kDestinationDevice && f[2] == 0 && f[3] == 0 && f[4] == 0) m.device_leds[f[7]] = f[8];
      else p.leds[f[7]] = f[8];
      return {};
    case 74:
      return Answer(p, 74, {1, 0});
    case 76:
      p.lcd[f[7]] = static_cast<int32_t>(U32(f, 8));
      return {};
    case 85: {
      uint32_t a = U24(f, 7);
      auto it = p.params.find(a);
      if (it == p.params.end()) return Answer(p, 85, {0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
      auto& v = it->second;
      return Answer(p, 85, {f[7], f[8], f[9], v[0], v[1], v[2], v[3]});
    }
    case 86: {
      uint32_t a = U24(f, 7);
      auto it = p.params.find(a);
      if (it == p.params.end()) return Answer(p, 86, {0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
      if (p.read_only.count(a)) return Answer(p, 86, {0x01, 0xFF, 0xFF, 0, 0, 0, 0});
      it->second = {f[10], f[11], f[12], f[13]};
      auto& v = it->second;
      return Answer(p, 86, {f[7], f[8], f[9], v[0], v[1], v[2], v[3]});
    }
    case 87:
      return Answer(p, 87, {1});
    // The update commands are answered only in update mode.
    case 32:
      if (p.mode != 1) return {};
      p.image.clear();
      p.last_block = -1;
      p.blocks = 0;
      return Answer(p, 32, {1});
    case 33: {
      if (p.mode != 1) return {};
      uint32_t offset = U24(f, 7);
      if (p.image.size() < offset + 4u) p.image.resize(offset + 4u);
      std::copy(f.begin() + 10, f.begin() + 14, p.image.begin() + offset);
      p.last_block = offset;
      p.blocks++;
      return Answer(p, 33, {f[7], f[8], f[9]});
    }
    case 34:
      if (p.mode != 1) return {};
      p.update_length = U24(f, 7);
      return Answer(p, 34, {f[7], f[8], f[9]});
    case 35:
      if (p.mode != 1) return {};
      p.update_checksum = static_cast<uint16_t>(f[7] | f[8] << 8);
      return Answer(p, 35, {f[7], f[8]});
    case 36:
      if (p.mode == 1) p.stop_received = true;
      return {};
    case 37: {
      if (p.mode != 1) return {};
      uint32_t last = p.last_block < 0 ? 0xFFFFFE : static_cast<uint32_t>(p.last_block);
      return Answer(p, 37, {static_cast<uint8_t>(last), static_cast<uint8_t>(last >> 8), static_cast<uint8_t>(last >> 16)});
    }
    default:
      (void)device;
      return {};
  }
}

// Commands that concern the device as a whole: one part answers for it.
bool DeviceWide(uint8_t command) { return command == 65 || command == 66 || command == 71 || command == 72 || command == 74; }

void Restart(Simulator& sim, SimDevice& device) {
  // The device leaves the bus and comes back as if replugged.
  if (device.model->restarting) return;
  device.model->restarting = true;
  std::string name = device.name;
  sim.After(20, [&sim, name] {
    if (!sim.FindDevice(name)) return;
    sim.Control({{"cmd", "unplug"}, {"device", name}});
    sim.After(150, [&sim, name] {
      if (sim.FindDevice(name)) sim.Control({{"cmd", "plug"}, {"device", name}});
    });
  });
}

SimPart& FindPart(DeviceModel& m, const nlohmann::json& command) {
  uint32_t type = NumberField(command, "part", 0);
  for (auto& p : m.parts)
    if (p.type == type || (type == 0 && &p == &m.parts.front())) return p;
  throw std::runtime_error("no such part");
}

nlohmann::json PartJson(const SimPart& p) {
  nlohmann::json flash = nlohmann::json::object();
  for (auto& [a, b] : p.flash) flash[std::to_string(a)] = b;
  nlohmann::json params = nlohmann::json::object();
  for (auto& [a, v] : p.params) params[std::to_string(a)] = ToHex(v.data(), 4);
  nlohmann::json leds = nlohmann::json::object();
  for (int i = 0; i < 256; ++i)
    if (p.leds[i]) leds[std::to_string(i)] = p.leds[i];
  nlohmann::json lcd = nlohmann::json::object();
  for (auto& [i, v] : p.lcd) lcd[std::to_string(i)] = v;
  return {{"type", p.type}, {"use_count", p.use_count}, {"flash", flash}, {"params", params},
          {"leds", leds},   {"lcd", lcd},               {"silent", p.silent}, {"mode", p.mode}};
}

// The first fault for an answer to command, of the drop kind or of the others; false when
// none applies (or one let this answer pass).
bool TakeFault(SimPart& p, uint8_t command, bool drops, Fault& out) {
  for (auto it = p.faults.begin(); it != p.faults.end(); ++it) {
    if (it->command >= 0 && it->command != command) continue;
    if ((it->kind == "drop") != drops) continue;
    if (it->skip > 0) {
      it->skip--;
      return false;
    }
    out = *it;
    if (it->count > 0 && --it->count == 0) p.faults.erase(it);
    return true;
  }
  return false;
}

// Busy: the part answers the start command again when it is ready.
void ReadyLater(Simulator& sim, SimDevice& device, const SimPart& p, uint32_t delayMs) {
  std::string name = device.name;
  uint32_t type = p.type;
  sim.After(delayMs ? delayMs : 100, [&sim, name, type] {
    SimDevice* d = sim.FindDevice(name);
    if (!d || !d->plugged || !d->model) return;
    for (auto& part : d->model->parts)
      if (part.type == type && part.mode == 1 && !part.silent) sim.SendToDevice(*d, Answer(part, 32, {1}));
  });
}

}  // namespace

void InitDeviceModel(Simulator&, SimDevice& device) {
  auto m = std::make_shared<DeviceModel>();
  const nlohmann::json& desc = device.extra;
  m->part_descs = ArrayField(desc, "parts");
  for (auto& ps : m->part_descs) {
    if (!ps.is_object()) throw std::runtime_error("each of \"parts\" must be an object");
    m->parts.push_back(ParsePart(ps));
  }
  m->restart_without_parts = BoolField(desc, "restart_without_parts", true);
  m->ignore_restart = BoolField(desc, "ignore_restart", false);
  if (desc.contains("controller")) {
    const auto& c = ObjectField(desc, "controller");
    m->controller = true;
    m->axes = NumberField(c, "axes", 3);
    m->buttons = NumberField(c, "buttons", 8);
    m->hats = NumberField(c, "hats", 0);
    if (c.contains("range")) {
      const auto& range = c["range"];
      if (!range.is_array() || range.size() != 2)
        throw std::runtime_error("\"range\" must be two numbers [min, max]");
      m->range_min = static_cast<int32_t>(ParseInteger(range[0], "\"range\" min", INT32_MIN, INT32_MAX));
      m->range_max = static_cast<int32_t>(ParseInteger(range[1], "\"range\" max", m->range_min, INT32_MAX));
    }
    for (auto& u : ArrayField(c, "slider_usages")) m->slider_usages.push_back(Number(u, "a slider usage"));
    m->instance = GuidFromName(device.name);
    // Centred axes, centred hats.
    auto mid = static_cast<int32_t>(m->range_min + (int64_t{m->range_max} - m->range_min) / 2);
    int32_t* axes[] = {&m->state.lX, &m->state.lY, &m->state.lZ, &m->state.lRx, &m->state.lRy, &m->state.lRz};
    for (auto* a : axes) *a = mid;
    m->state.rglSlider[0] = m->state.rglSlider[1] = m->range_min;
    for (auto& pov : m->state.rgdwPOV) pov = 0xFFFFFFFF;
  }
  device.model = m;
}

void OnDevicePlugged(Simulator&, SimDevice& device) {
  // Flash, parameters and faults stay as they were; only a pending restart is over.
  if (device.model) device.model->restarting = false;
}

void HandleFrame(Simulator& sim, SimDevice& device, const Report& frame) {
  if (!device.model || frame.size() < 14 || frame[0] != 2) return;
  DeviceModel& m = *device.model;
  const uint32_t destination = U32(frame, 1);
  const uint8_t command = frame[6];
  bool restart = false;
  bool answeredForDevice = false;
  bool enterUpdate = false;
  for (auto& p : m.parts) {
    if (destination != kDestinationDevice && destination != p.type) continue;
    if (p.silent) continue;
    if (destination == kDestinationDevice && DeviceWide(command) && answeredForDevice) continue;
    Fault f;
    if (TakeFault(p, command, true, f)) continue;  // the frame never reached the part
    if (command == 64 && destination == kDestinationDevice && p.mode != 1) {
      // Enter the update mode: the device comes back with its parts in mode 1.
      p.mode = 1;
      p.stop_received = false;
      enterUpdate = true;
    }
    Report answer = Respond(device, m, p, frame);
    if (command == 4) {
      restart = true;
      if (p.stop_received) {
        p.mode = 0;
        p.stop_received = false;
      }
    }
    if (answer.empty()) continue;
    answeredForDevice = true;
    uint32_t delay = 0;
    if (TakeFault(p, command, false, f)) {
      if (f.kind == "lose") answer.clear();
      else if (f.kind == "delay") delay = f.value;
      else if (f.kind == "wrong_length") answer[5] = static_cast<uint8_t>(f.value ? f.value : answer[5] + 1);
      else if (f.kind == "wrong_address") PutU24(answer, 7, (U24(answer, 7) + 4) & 0xFFFFFF);
      else if (f.kind == "back") PutU24(answer, 7, (U24(answer, 7) - 4) & 0xFFFFFF);
      else if (f.kind == "refuse") PutU24(answer, 7, f.value);
      else if (f.kind == "result") answer[7] = static_cast<uint8_t>(f.value);
      else if (f.kind == "restart") answer = Answer(p, 4, {});  // the part restarted instead
      else if (f.kind == "busy") {
        answer[7] = 2;
        ReadyLater(sim, device, p, f.value);
      }
    }
    if (answer.empty()) continue;
    if (delay) {
      std::string name = device.name;
      sim.After(delay, [&sim, name, answer] {
        if (SimDevice* d = sim.FindDevice(name); d && d->plugged) sim.SendToDevice(*d, answer);
      });
    } else {
      sim.SendToDevice(device, answer);
    }
  }
  if (command == 4 && (restart || (m.parts.empty() && m.restart_without_parts))) {
    if (!m.ignore_restart) Restart(sim, device);
  }
  if (enterUpdate) Restart(sim, device);
}

bool HandleDeviceCommand(Simulator& sim, const nlohmann::json& command, nlohmann::json& answer) {
  std::string cmd = TextField(command, "cmd");
  static const std::set<std::string> known = {"fault", "clear_faults", "silence", "part", "device_state", "axis",
                                              "button", "hat", "set_flash", "set_param", "set_mode", "fail_writes",
                                              "update_image"};
  if (!known.count(cmd)) return false;
  const std::string name = TextField(command, "device");
  SimDevice* device = sim.FindDevice(name);
  if (!device || !device->model) throw std::runtime_error("no device named \"" + name + "\"");
  DeviceModel& m = *device->model;
  answer = {{"ok", true}};
  if (cmd == "fail_writes") {
    // Every open handle of the device fails its writes from now on (its reads still work).
    sim.FailWrites(*device);
  } else if (cmd == "fault") {
    Fault f;
    f.command = static_cast<int>(IntegerField(command, "command", -1, 0, 255));
    f.kind = TextField(command, "kind");
    static const std::set<std::string> kinds = {"lose",   "delay",  "wrong_length", "wrong_address", "refuse",
                                                "result", "busy",   "back",         "drop",  "restart"};
    if (!kinds.count(f.kind)) throw std::runtime_error("unknown fault kind \"" + f.kind + "\"");
    f.count = IntField(command, "count", 1);
    f.skip = IntField(command, "skip", 0);
    f.value = NumberField(command, "value", 0);
    FindPart(m, command).faults.push_back(f);
  } else if (cmd == "clear_faults") {
    FindPart(m, command).faults.clear();
  } else if (cmd == "silence") {
    FindPart(m, command).silent = BoolField(command, "on", true);
  } else if (cmd == "set_flash") {
    SimPart& p = FindPart(m, command);
    Report bytes = HexField(command, "bytes", "");
    uint32_t a = NumberField(command, "address", 0);
    for (size_t i = 0; i < bytes.size(); ++i) p.flash[a + static_cast<uint32_t>(i)] = bytes[i];
  } else if (cmd == "set_param") {
    SimPart& p = FindPart(m, command);
    Report bytes = HexField(command, "bytes", "00000000");
    if (bytes.size() != 4) throw std::runtime_error("a parameter is 8 hexadecimal digits");
    p.params[NumberField(command, "address", 0)] = {bytes[0], bytes[1], bytes[2], bytes[3]};
    if (BoolField(command, "read_only", false)) p.read_only.insert(NumberField(command, "address", 0));
  } else if (cmd == "set_mode") {
    FindPart(m, command).mode = static_cast<uint8_t>(NumberField(command, "mode", 0));
  } else if (cmd == "update_image") {
    const SimPart& p = FindPart(m, command);
    answer["mode"] = p.mode;
    answer["image"] = ToHex(p.image.data(), p.image.size());
    answer["size"] = p.image.size();
    answer["blocks"] = p.blocks;
    answer["length"] = p.update_length;
    answer["checksum"] = p.update_checksum;
    answer["stop_received"] = p.stop_received;
  } else if (cmd == "part") {
    answer["part"] = PartJson(FindPart(m, command));
  } else if (cmd == "device_state") {
    nlohmann::json leds = nlohmann::json::object();
    for (int i = 0; i < 256; ++i)
      if (m.device_leds[i]) leds[std::to_string(i)] = m.device_leds[i];
    nlohmann::json parts = nlohmann::json::array();
    for (auto& p : m.parts) parts.push_back(PartJson(p));
    answer["leds"] = leds;
    answer["hidden"] = m.device_hidden;
    answer["parts"] = parts;
  } else if (cmd == "axis") {
    if (!m.controller) throw std::runtime_error("the device has no controller");
    int32_t* axes[] = {&m.state.lX, &m.state.lY, &m.state.lZ, &m.state.lRx, &m.state.lRy, &m.state.lRz,
                       &m.state.rglSlider[0], &m.state.rglSlider[1]};
    uint32_t index = NumberField(command, "index", 0);
    if (index >= 8) throw std::runtime_error("axis index 0..7 (x y z rx ry rz slider0 slider1)");
    *axes[index] = std::clamp(IntField(command, "value", 0), m.range_min, m.range_max);
  } else if (cmd == "button") {
    if (!m.controller) throw std::runtime_error("the device has no controller");
    uint32_t index = NumberField(command, "index", 0);
    if (index >= 128) throw std::runtime_error("button index 0..127");
    m.state.rgbButtons[index] = BoolField(command, "pressed", true) ? 0x80 : 0;
  } else if (cmd == "hat") {
    if (!m.controller) throw std::runtime_error("the device has no controller");
    uint32_t index = NumberField(command, "index", 0);
    if (index >= 4) throw std::runtime_error("hat index 0..3");
    int value = IntField(command, "value", -1);
    m.state.rgdwPOV[index] = value < 0 ? 0xFFFFFFFF : static_cast<uint32_t>(value);
  }
  if (cmd == "axis" || cmd == "button" || cmd == "hat") sim.PushControllerState(*device);
  return true;
}

bool HasController(const SimDevice& device) { return device.model && device.model->controller; }

nlohmann::json ControllerInfo(const SimDevice& device) {
  const DeviceModel& m = *device.model;
  nlohmann::json data4 = nlohmann::json::array();
  for (uint8_t b : m.instance.Data4) data4.push_back(b);
  return {{"name", device.name},
          {"path", device.path},
          {"product", device.product},
          {"guid", {{"data1", m.instance.Data1}, {"data2", m.instance.Data2}, {"data3", m.instance.Data3}, {"data4", data4}}},
          {"product_data1", static_cast<uint32_t>(device.pid) << 16 | device.vid},
          {"axes", m.axes},
          {"buttons", m.buttons},
          {"hats", m.hats},
          {"range", {m.range_min, m.range_max}},
          {"slider_usages", m.slider_usages}};
}

std::string ControllerState(const SimDevice& device) {
  const DIJOYSTATE2& s = device.model->state;
  return std::string(reinterpret_cast<const char*>(&s), sizeof s);
}

}  // namespace vorn::devsim
