/*
 * Keeps the simulated vJoy world in JSON files under the state folder, so separate processes share
 * one driver state. The member-pointer tables let PositionFromJson and PositionToJson walk every
 * axis, button and hat field by its JSON name, which keeps the two directions in step. Install
 * creates the tool links and the registry value, and seeds a configuration under the configuration
 * lock. The readers fall back to defaults, and StateJson joins configuration, owners, positions,
 * faults and tool behaviour into one view.
 */
#include "VJoySim.h"

#include <cstdlib>
#include <filesystem>

#include "Registry.h"
#include "VJoyJsonFiles.h"

namespace vorn::vjoysim {

namespace {

namespace fs = std::filesystem;
using namespace vjoyfiles;
using namespace vjoyfiles::io;


// Fields of the position record by name, for its JSON form.
struct AxisField {
  const char* name;
  // A pointer to member, applied as p.*field to read or write this field of any record.
  int32_t JOYSTICK_POSITION_V2::*field;
};
struct WordField {
  const char* name;
  uint32_t JOYSTICK_POSITION_V2::*field;
};
using P = JOYSTICK_POSITION_V2;
// Parsing and writing both loop over these tables, so an entry added here is covered in both
// directions.
const AxisField kAxisFields[] = {
    {"wAxisX", &P::wAxisX},       {"wAxisY", &P::wAxisY},       {"wAxisZ", &P::wAxisZ},
    {"wAxisXRot", &P::wAxisXRot}, {"wAxisYRot", &P::wAxisYRot}, {"wAxisZRot", &P::wAxisZRot},
    {"wSlider", &P::wSlider},     {"wDial", &P::wDial},         {"wThrottle", &P::wThrottle},
    {"wRudder", &P::wRudder},     {"wAileron", &P::wAileron},   {"wWheel", &P::wWheel},
    {"wAxisVX", &P::wAxisVX},     {"wAxisVY", &P::wAxisVY},     {"wAxisVZ", &P::wAxisVZ},
    {"wAxisVBRX", &P::wAxisVBRX}, {"wAxisVBRY", &P::wAxisVBRY}, {"wAxisVBRZ", &P::wAxisVBRZ},
};
const WordField kButtonFields[] = {
    {"lButtons", &P::lButtons}, {"lButtonsEx1", &P::lButtonsEx1},
    {"lButtonsEx2", &P::lButtonsEx2}, {"lButtonsEx3", &P::lButtonsEx3}};
const WordField kHatFields[] = {
    {"bHats", &P::bHats}, {"bHatsEx1", &P::bHatsEx1}, {"bHatsEx2", &P::bHatsEx2}, {"bHatsEx3", &P::bHatsEx3}};

JOYSTICK_POSITION_V2 PositionFromJson(const json& j) {
  JOYSTICK_POSITION_V2 p;
  auto field = [&j](const char* name, int64_t low, int64_t high) {
    // A missing field, or one outside [low, high], throws and fails the whole record.
    if (!j.contains(name)) throw BadFile(std::string("no \"") + name + "\"");
    return WholeNumber(j[name], "\"" + std::string(name) + "\"", low, high);
  };
  p.bDevice = static_cast<uint8_t>(field("bDevice", 0, UINT8_MAX));
  for (const auto& f : kAxisFields) p.*f.field = static_cast<int32_t>(field(f.name, INT32_MIN, INT32_MAX));
  for (const auto& f : kButtonFields) p.*f.field = static_cast<uint32_t>(field(f.name, 0, UINT32_MAX));
  // Hats are shown signed so that a centred hat reads -1.
  for (const auto& f : kHatFields) p.*f.field = static_cast<uint32_t>(field(f.name, INT32_MIN, INT32_MAX));
  return p;
}

json FaultsToJson(const Faults& f) {
  return {{"acquire", f.acquire}, {"update", f.update}, {"driver_mismatch", f.driver_mismatch}};
}

json BehaviourToJson(const ToolBehaviour& b) {
  return {{"silent", b.silent}, {"sleep_ms", b.sleep_ms}, {"vanish_after", b.vanish_after}};
}

}  // namespace

std::string InstallFolder(const std::string& dir) { return StateFolder(dir) + "/vJoy"; }

void Install(const std::string& dir, const std::string& toolProgram) {
  std::error_code ec;
  fs::path tool = fs::canonical(toolProgram, ec);
  // canonical gives an absolute target, so the links resolve from any working folder.
  if (ec) throw std::runtime_error("no configuration tool at " + toolProgram);
  for (const char* sub : {"x64", "x86"}) {
    fs::path folder = fs::path(InstallFolder(dir)) / sub;
    fs::create_directories(folder, ec);
    fs::path link = folder / "vJoyConfig.exe";
    // create_symlink fails on an existing path, so an old link is removed first and a repeated
    // install replaces it.
    fs::remove(link, ec);
    fs::create_symlink(tool, link, ec);
    if (ec) throw std::runtime_error("cannot install " + link.string() + ": " + ec.message());
  }
  if (!WriteRegistryString(SimRegistryFile(dir), RegistryHive::LocalMachine, kVJoyUninstallKey,
                           kVJoyInstallLocationValue, InstallFolder(dir)))
    throw std::runtime_error("cannot write " + SimRegistryFile(dir));
  // Held across both the read and the write, so two installs cannot both find no configuration and
  // both write one.
  FileLock lock(FileOf(dir, "config.lock"), LOCK_EX);
  std::string error;
  if (!ReadConfig(dir, &error)) {
    // A non-empty error means the file exists but cannot be read. An empty error means there is no
    // file, and only then is the default written.
    if (!error.empty()) throw std::runtime_error("cannot read " + ConfigFile(dir) + ": " + error + " (the file is kept)");
    Config config;
    // Device 1 gets the first 8 axis names, 8 buttons and 1 POV.
    config.devices[1] = DeviceConfig{{kAxisNames, kAxisNames + 8}, 8, 1};
    WriteConfig(dir, config);
  }
}

Faults ReadFaults(const std::string& dir) {
  return ReadFileAs<Faults>(FileOf(dir, "faults.json"), [](const json& j) {
           return Faults{Flag(j, "acquire", false), Flag(j, "update", false), Flag(j, "driver_mismatch", false)};
         }).value_or(Faults{});
}

void WriteFaults(const std::string& dir, const Faults& f) {
  WriteJson(FileOf(dir, "faults.json"), FaultsToJson(f));
}

ToolBehaviour ReadToolBehaviour(const std::string& dir) {
  return ReadFileAs<ToolBehaviour>(FileOf(dir, "tool.json"), [](const json& j) {
           return ToolBehaviour{Flag(j, "silent", false), Whole<uint32_t>(j, "sleep_ms", 0),
                                Whole<uint32_t>(j, "vanish_after", 0)};
         }).value_or(ToolBehaviour{});
}

void WriteToolBehaviour(const std::string& dir, const ToolBehaviour& b) {
  WriteJson(FileOf(dir, "tool.json"), BehaviourToJson(b));
}

void AppendToolRun(const std::string& dir, const ToolRun& run) {
  std::error_code ec;
  fs::create_directories(StateFolder(dir), ec);
  // One write of a whole line with O_APPEND: lines of concurrent runs never interleave.
  std::string line = json{{"folder", run.folder}, {"args", run.args}}.dump() + "\n";
  UniqueFd fd(open(FileOf(dir, "runs.jsonl").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return;
  // The result is ignored, like a failed open above: recording a run never reports failure.
  ssize_t n = write(fd.get(), line.data(), line.size());
  (void)n;
}

std::vector<ToolRun> ReadToolRuns(const std::string& dir) {
  std::vector<ToolRun> runs;
  std::string text;
  if (!ReadWholeFile(FileOf(dir, "runs.jsonl"), text, kWholeFileLimit).ok()) return runs;
  size_t start = 0;
  // Each line is parsed on its own. A last line with no newline is still read, and a blank or
  // broken line is skipped.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    json j = ParseBoundedJson(std::string_view(text).substr(start, end - start));
    start = end + 1;
    // A folder of the wrong type is skipped here, because j.value would throw a JSON type error
    // for it, not the BadFile caught below.
    if (!j.is_object() || (j.contains("folder") && !j["folder"].is_string())) continue;
    try {
      runs.push_back({j.value("folder", std::string()), Texts(j, "args")});
    } catch (const BadFile&) {
    }
  }
  return runs;
}

// unlink's result is ignored, so clearing a log that does not exist does nothing.
void ClearToolRuns(const std::string& dir) { unlink(FileOf(dir, "runs.jsonl").c_str()); }

bool ReadPosition(const std::string& dir, unsigned id, JOYSTICK_POSITION_V2& position) {
  std::optional<JOYSTICK_POSITION_V2> read =
      ReadFileAs<JOYSTICK_POSITION_V2>(FileOf(dir, "position-" + std::to_string(id) + ".json"), PositionFromJson);
  if (read) position = *read;
  return read.has_value();
}

bool WritePosition(const std::string& dir, unsigned id, const JOYSTICK_POSITION_V2& position) {
  // A view for tests, rewritten at every update: not flushed to the disk.
  return ReplaceFileText(FileOf(dir, "position-" + std::to_string(id) + ".json"), PositionToJson(position).dump() + "\n",
                         FileSync::NoFlush);
}

json PositionToJson(const JOYSTICK_POSITION_V2& p) {
  json j = {{"bDevice", p.bDevice}};
  for (const auto& f : kAxisFields) j[f.name] = p.*f.field;
  for (const auto& f : kButtonFields) j[f.name] = p.*f.field;
  // Cast back to signed, so 0xFFFFFFFF is written as -1, inside the range PositionFromJson
  // accepts; written unsigned, it would be rejected on reading.
  for (const auto& f : kHatFields) j[f.name] = static_cast<int32_t>(p.*f.field);
  return j;
}

json StateJson(const std::string& dir) {
  std::optional<Config> config = ReadConfig(dir);
  json state = {{"installed", config.has_value()}};
  if (config) {
    // The configuration's JSON replaces the first object, so installed must be set again.
    state = ConfigToJson(*config);
    state["installed"] = true;
    for (auto& [key, d] : state["devices"].items()) {
      // Device keys are decimal ids such as "1", turned back into numbers for the owner and
      // position lookups.
      unsigned id = static_cast<unsigned>(std::stoul(key));
      JOYSTICK_POSITION_V2 p;
      d["owner"] = OwnerOf(dir, id);
      // null marks a device whose position file is missing or does not parse.
      d["position"] = ReadPosition(dir, id, p) ? PositionToJson(p) : json(nullptr);
    }
  }
  // Faults and tool behaviour are shown even when no configuration exists.
  state["faults"] = FaultsToJson(ReadFaults(dir));
  state["tool"] = BehaviourToJson(ReadToolBehaviour(dir));
  return state;
}

}  // namespace vorn::vjoysim
