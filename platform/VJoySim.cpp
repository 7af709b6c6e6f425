#include "VJoySim.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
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

// A file that is there but cannot be used; what() says why.
struct BadFile : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The JSON object in the file; nullopt with `error` empty for a missing file, else with
// what is wrong with it.
std::optional<json> ReadObject(const std::string& path, std::string& error) {
  error.clear();
  std::string text;
  WholeFileResult read = ReadWholeFile(path, text, kWholeFileLimit);
  if (!read.ok()) {
    if (read.step != WholeFileResult::Step::Open || read.error != ENOENT) error = std::strerror(read.error);
    return std::nullopt;
  }
  try {
    json j = json::parse(text);
    if (j.is_object()) return j;
    error = "not a JSON object";
  } catch (const json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, ..." without the tag.
    std::string what = e.what();
    size_t tag = what.find("] ");
    error = tag == std::string::npos ? what : what.substr(tag + 2);
  }
  return std::nullopt;
}

// A whole number within [low, high], checked before it is converted: a number out of the
// range (1e300), with a fraction or of another type is refused. A whole number written
// with a fraction part ("8.0") is taken.
int64_t WholeNumber(const json& value, const std::string& what, int64_t low, int64_t high) {
  bool ok = false;
  int64_t n = 0;
  if (value.is_number_unsigned()) {
    ok = value.get<uint64_t>() <= static_cast<uint64_t>(high);
    if (ok) n = static_cast<int64_t>(value.get<uint64_t>());
  } else if (value.is_number_integer()) {
    ok = true;
    n = value.get<int64_t>();
  } else if (value.is_number_float()) {
    // The limits are 32-bit numbers here, exact as doubles.
    double d = value.get<double>();
    ok = std::isfinite(d) && d == std::trunc(d) && d >= static_cast<double>(low) && d <= static_cast<double>(high);
    if (ok) n = static_cast<int64_t>(d);
  }
  if (!ok || n < low || n > high)
    throw BadFile(what + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                  ", not " + value.dump());
  return n;
}

template <class T>
T Whole(const json& object, const char* key, T fallback, const std::string& where = "",
        int64_t low = std::numeric_limits<T>::min(), int64_t high = std::numeric_limits<T>::max()) {
  if (!object.contains(key)) return fallback;
  return static_cast<T>(WholeNumber(object[key], "\"" + std::string(key) + "\"" + where, low, high));
}

bool Flag(const json& object, const char* key, bool fallback, const std::string& where = "") {
  if (!object.contains(key)) return fallback;
  if (!object[key].is_boolean())
    throw BadFile("\"" + std::string(key) + "\"" + where + " must be true or false, not " + object[key].dump());
  return object[key].get<bool>();
}

std::vector<std::string> Texts(const json& object, const char* key, const std::string& where = "") {
  std::vector<std::string> texts;
  if (!object.contains(key)) return texts;
  const json& list = object[key];
  bool ok = list.is_array();
  for (size_t i = 0; ok && i < list.size(); ++i) {
    ok = list[i].is_string();
    if (ok) texts.push_back(list[i].get<std::string>());
  }
  if (!ok) throw BadFile("\"" + std::string(key) + "\"" + where + " must be a list of texts, not " + list.dump());
  return texts;
}

// The whole object in `path`, or nullopt when it is missing or any field is bad.
template <class T>
std::optional<T> ReadFileAs(const std::string& path, T (*parse)(const json&)) {
  std::string error;
  std::optional<json> j = ReadObject(path, error);
  if (!j) return std::nullopt;
  try {
    return parse(*j);
  } catch (const BadFile&) {
    return std::nullopt;
  }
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

JOYSTICK_POSITION_V2 PositionFromJson(const json& j) {
  JOYSTICK_POSITION_V2 p;
  auto field = [&j](const char* name, int64_t low, int64_t high) {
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
  std::string error;
  if (!ReadConfig(dir, &error)) {
    if (!error.empty()) throw std::runtime_error("cannot read " + ConfigFile(dir) + ": " + error + " (the file is kept)");
    Config config;
    config.devices[1] = DeviceConfig{{kAxisNames, kAxisNames + 8}, 8, 1};
    WriteConfig(dir, config);
  }
}

std::string ConfigFile(const std::string& dir) { return FileOf(dir, "config.json"); }

std::optional<Config> ReadConfig(const std::string& dir, std::string* error) {
  std::string why;
  std::optional<json> j = ReadObject(ConfigFile(dir), why);
  if (j) {
    try {
      Config config;
      config.enabled = Flag(*j, "enabled", true);
      config.driver_version = Whole<uint16_t>(*j, "driver_version", kVJoyInterfaceVersion);
      const json devices = j->value("devices", json::object());
      if (!devices.is_object()) throw BadFile("\"devices\" must be an object, not " + devices.dump());
      for (const auto& [key, d] : devices.items()) {
        const std::string where = " of device \"" + key + "\"";
        if (key.empty() || key.find_first_not_of("0123456789") != std::string::npos)
          throw BadFile("\"" + key + "\" is not a device number");
        // Numbers past the devices there are (the tool never writes them) are passed over.
        if (key.size() > 2 || std::stoul(key) < 1 || std::stoul(key) > kMaxDevices) continue;
        if (!d.is_object()) throw BadFile("device \"" + key + "\" must be an object, not " + d.dump());
        // The ranges the tool takes on its command line.
        config.devices[static_cast<unsigned>(std::stoul(key))] =
            DeviceConfig{Texts(d, "axes", where), Whole<int>(d, "buttons", 0, where, 0, 128),
                         Whole<int>(d, "povs", 0, where, 0, 4)};
      }
      return config;
    } catch (const BadFile& e) {
      why = e.what();
    }
  }
  if (error) *error = why;
  return std::nullopt;
}

void WriteConfig(const std::string& dir, const Config& config) { WriteJson(ConfigFile(dir), ConfigToJson(config)); }

bool ChangeConfig(const std::string& dir, const std::function<void(Config&)>& change, std::string* error) {
  FileLock lock(FileOf(dir, "config.lock"), LOCK_EX);
  if (!lock.Held()) {
    if (error) *error = "";
    return false;
  }
  std::optional<Config> config = ReadConfig(dir, error);
  if (!config) return false;
  change(*config);
  WriteConfig(dir, *config);
  return true;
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
    start = end + 1;
    if (!j.is_object() || (j.contains("folder") && !j["folder"].is_string())) continue;
    try {
      runs.push_back({j.value("folder", std::string()), Texts(j, "args")});
    } catch (const BadFile&) {
    }
  }
  return runs;
}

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
