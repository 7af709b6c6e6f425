#include "VJoySim.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "AtomicFile.h"
#include "Registry.h"
#include "WholeFile.h"

namespace vorn::vjoysim {

const char* const kAxisNames[8] = {"X", "Y", "Z", "Rx", "Ry", "Rz", "Sl0", "Sl1"};

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string FileOf(const std::string& dir, const std::string& name) { return StateFolder(dir) + "/" + name; }

json ReadJson(const std::string& path) {
  std::string text;
  if (!ReadWholeFile(path, text, kWholeFileLimit).ok()) return nullptr;
  return json::parse(text, nullptr, false);
}

void WriteJson(const std::string& path, const json& value) {
  if (!ReplaceFileText(path, value.dump() + "\n")) throw std::runtime_error("cannot write " + path);
}

// Holds an flock on a file for the life of the object.
class FileLock {
 public:
  FileLock(const std::string& path, int operation) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0 && flock(fd_, operation) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Fields of the position record by name, for its JSON form.
struct AxisField {
  const char* name;
  int32_t JOYSTICK_POSITION_V2::*field;
};
struct WordField {
  const char* name;
  uint32_t JOYSTICK_POSITION_V2::*field;
};
using P = JOYSTICK_POSITION_V2;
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

bool PositionFromJson(const json& j, JOYSTICK_POSITION_V2& p) {
  if (!j.is_object()) return false;
  try {
    p.bDevice = j.at("bDevice").get<uint8_t>();
    for (const auto& f : kAxisFields) p.*f.field = j.at(f.name).get<int32_t>();
    for (const auto& f : kButtonFields) p.*f.field = j.at(f.name).get<uint32_t>();
    // Hats are shown signed so that a centred hat reads -1.
    for (const auto& f : kHatFields) p.*f.field = static_cast<uint32_t>(j.at(f.name).get<int32_t>());
  } catch (const json::exception&) {
    return false;
  }
  return true;
}

json ConfigToJson(const Config& config) {
  json devices = json::object();
  for (const auto& [id, d] : config.devices)
    devices[std::to_string(id)] = {{"axes", d.axes}, {"buttons", d.buttons}, {"povs", d.povs}};
  return {{"enabled", config.enabled}, {"driver_version", config.driver_version}, {"devices", devices}};
}

json FaultsToJson(const Faults& f) {
  return {{"acquire", f.acquire}, {"update", f.update}, {"driver_mismatch", f.driver_mismatch}};
}

json BehaviourToJson(const ToolBehaviour& b) {
  return {{"silent", b.silent}, {"sleep_ms", b.sleep_ms}, {"vanish_after", b.vanish_after}};
}

}  // namespace

std::string SimFolder() {
  const char* sim = std::getenv("VORN_SIM");
  return sim ? sim : "";
}

std::string StateFolder(const std::string& dir) { return dir + "/vjoy"; }
std::string InstallFolder(const std::string& dir) { return StateFolder(dir) + "/vJoy"; }

void Install(const std::string& dir, const std::string& toolProgram) {
  std::error_code ec;
  fs::path tool = fs::canonical(toolProgram, ec);
  if (ec) throw std::runtime_error("no configuration tool at " + toolProgram);
  for (const char* sub : {"x64", "x86"}) {
    fs::path folder = fs::path(InstallFolder(dir)) / sub;
    fs::create_directories(folder, ec);
    fs::path link = folder / "vJoyConfig.exe";
    fs::remove(link, ec);
    fs::create_symlink(tool, link, ec);
    if (ec) throw std::runtime_error("cannot install " + link.string() + ": " + ec.message());
  }
  if (!WriteRegistryString(SimRegistryFile(dir), RegistryHive::LocalMachine, kVJoyUninstallKey,
                           kVJoyInstallLocationValue, InstallFolder(dir)))
    throw std::runtime_error("cannot write " + SimRegistryFile(dir));
  FileLock lock(FileOf(dir, "config.lock"), LOCK_EX);
  if (!ReadConfig(dir)) {
    Config config;
    config.devices[1] = DeviceConfig{{kAxisNames, kAxisNames + 8}, 8, 1};
    WriteConfig(dir, config);
  }
}

std::optional<Config> ReadConfig(const std::string& dir) {
  json j = ReadJson(FileOf(dir, "config.json"));
  if (!j.is_object()) return std::nullopt;
  Config config;
  try {
    config.enabled = j.value("enabled", true);
    config.driver_version = j.value("driver_version", kVJoyInterfaceVersion);
    const json devices = j.value("devices", json::object());
    for (const auto& [key, d] : devices.items()) {
      unsigned long id = std::stoul(key);
      if (id < 1 || id > kMaxDevices) continue;
      config.devices[static_cast<unsigned>(id)] =
          DeviceConfig{d.value("axes", std::vector<std::string>{}), d.value("buttons", 0), d.value("povs", 0)};
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return config;
}

void WriteConfig(const std::string& dir, const Config& config) { WriteJson(FileOf(dir, "config.json"), ConfigToJson(config)); }

bool ChangeConfig(const std::string& dir, const std::function<void(Config&)>& change) {
  FileLock lock(FileOf(dir, "config.lock"), LOCK_EX);
  if (!lock.Held()) return false;
  std::optional<Config> config = ReadConfig(dir);
  if (!config) return false;
  change(*config);
  WriteConfig(dir, *config);
  return true;
}

Faults ReadFaults(const std::string& dir) {
  json j = ReadJson(FileOf(dir, "faults.json"));
  Faults f;
  if (!j.is_object()) return f;
  f.acquire = j.value("acquire", false);
  f.update = j.value("update", false);
  f.driver_mismatch = j.value("driver_mismatch", false);
  return f;
}

void WriteFaults(const std::string& dir, const Faults& f) {
  WriteJson(FileOf(dir, "faults.json"), FaultsToJson(f));
}

ToolBehaviour ReadToolBehaviour(const std::string& dir) {
  json j = ReadJson(FileOf(dir, "tool.json"));
  ToolBehaviour b;
  if (!j.is_object()) return b;
  b.silent = j.value("silent", false);
  b.sleep_ms = j.value("sleep_ms", 0u);
  b.vanish_after = j.value("vanish_after", 0u);
  return b;
}

void WriteToolBehaviour(const std::string& dir, const ToolBehaviour& b) {
  WriteJson(FileOf(dir, "tool.json"), BehaviourToJson(b));
}

void AppendToolRun(const std::string& dir, const ToolRun& run) {
  std::error_code ec;
  fs::create_directories(StateFolder(dir), ec);
  // One write of a whole line with O_APPEND: lines of concurrent runs never interleave.
  std::string line = json{{"folder", run.folder}, {"args", run.args}}.dump() + "\n";
  int fd = open(FileOf(dir, "runs.jsonl").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t n = write(fd, line.data(), line.size());
  (void)n;
  close(fd);
}

std::vector<ToolRun> ReadToolRuns(const std::string& dir) {
  std::vector<ToolRun> runs;
  std::string text;
  if (!ReadWholeFile(FileOf(dir, "runs.jsonl"), text, kWholeFileLimit).ok()) return runs;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    json j = json::parse(text.substr(start, end - start), nullptr, false);
    if (j.is_object())
      runs.push_back({j.value("folder", std::string()), j.value("args", std::vector<std::string>{})});
    start = end + 1;
  }
  return runs;
}

void ClearToolRuns(const std::string& dir) { unlink(FileOf(dir, "runs.jsonl").c_str()); }

bool ReadPosition(const std::string& dir, unsigned id, JOYSTICK_POSITION_V2& position) {
  return PositionFromJson(ReadJson(FileOf(dir, "position-" + std::to_string(id) + ".json")), position);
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
  for (const auto& f : kHatFields) j[f.name] = static_cast<int32_t>(p.*f.field);
  return j;
}

int OwnerOf(const std::string& dir, unsigned id) {
  std::string path = FileOf(dir, "owner-" + std::to_string(id) + ".lock");
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  int pid = 0;
  // A shared probe: probes never stand in each other's way, only the owner's lock stops it.
  if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
  } else if (errno == EWOULDBLOCK) {
    char text[32] = {};
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    pid = n > 0 ? std::atoi(text) : 0;
    if (pid <= 0) pid = -1;  // held, but the owner has not written its pid yet
  }
  close(fd);
  return pid;
}

json StateJson(const std::string& dir) {
  std::optional<Config> config = ReadConfig(dir);
  json state = {{"installed", config.has_value()}};
  if (config) {
    state = ConfigToJson(*config);
    state["installed"] = true;
    for (auto& [key, d] : state["devices"].items()) {
      unsigned id = static_cast<unsigned>(std::stoul(key));
      JOYSTICK_POSITION_V2 p;
      d["owner"] = OwnerOf(dir, id);
      d["position"] = ReadPosition(dir, id, p) ? PositionToJson(p) : json(nullptr);
    }
  }
  state["faults"] = FaultsToJson(ReadFaults(dir));
  state["tool"] = BehaviourToJson(ReadToolBehaviour(dir));
  return state;
}

}  // namespace vorn::vjoysim
