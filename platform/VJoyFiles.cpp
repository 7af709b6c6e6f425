#include "VJoyFiles.h"

#include "VJoyJsonFiles.h"

namespace vorn::vjoyfiles {

using namespace io;

const char* const kAxisNames[8] = {"X", "Y", "Z", "Rx", "Ry", "Rz", "Sl0", "Sl1"};

std::string StateFolder(const std::string& dir) { return dir + "/vjoy"; }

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

int OwnerOf(const std::string& dir, unsigned id) {
  std::string path = FileOf(dir, "owner-" + std::to_string(id) + ".lock");
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return 0;
  int pid = 0;
  // A shared probe: probes never stand in each other's way, only the owner's lock stops it.
  if (flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
    flock(fd.get(), LOCK_UN);
  } else if (errno == EWOULDBLOCK) {
    char text[32] = {};
    ssize_t n = pread(fd.get(), text, sizeof text - 1, 0);
    pid = n > 0 ? std::atoi(text) : 0;
    if (pid <= 0) pid = -1;  // held, but the owner has not written its pid yet
  }
  return pid;
}

}  // namespace vorn::vjoyfiles
