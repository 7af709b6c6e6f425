// The simulated backend of the driver over the world of VJoySim.h. Ownership of device N is
// an exclusive flock on DIR/vjoy/owner-N.lock, held through a descriptor of this process
// (never inherited by children), so that it ends with the process whatever way it ends.
#include "SimBackends.h"

#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "LockFile.h"
#include "SimLink.h"
#include "UniqueFd.h"
#include "VJoySim.h"

namespace vorn::sim::vjoy {
namespace {

using namespace vjoysim;
using namespace vjoyfiles;

struct Owned {
  std::mutex lock;
  std::map<std::pair<std::string, unsigned>, UniqueFd> fds;  // (folder, id) -> lock descriptor
};

Owned& TheOwned() {
  static Owned* owned = new Owned;  // outlives every caller's static destruction
  return *owned;
}

bool OwnedHere(const std::string& dir, unsigned id) {
  Owned& o = TheOwned();
  std::lock_guard<std::mutex> guard(o.lock);
  return o.fds.count({dir, id}) != 0;
}

bool ValidId(unsigned id) { return id >= 1 && id <= kMaxDevices; }

// The world's configuration when the driver is there and enabled.
std::optional<Config> EnabledConfig(const std::string& dir) {
  if (dir.empty()) return std::nullopt;
  std::optional<Config> config = ReadConfig(dir);
  if (!config || !config->enabled) return std::nullopt;
  return config;
}

}  // namespace

bool vJoyEnabled() {
  return EnabledConfig(Folder()).has_value();
}

bool DriverMatch(uint16_t* interfaceVersion, uint16_t* driverVersion) {
  std::string dir = Folder();
  std::optional<Config> config = dir.empty() ? std::nullopt : ReadConfig(dir);
  uint16_t driver = config ? config->driver_version : 0;
  if (config && ReadFaults(dir).driver_mismatch) driver = static_cast<uint16_t>(driver + 1);
  if (interfaceVersion) *interfaceVersion = kVJoyInterfaceVersion;
  if (driverVersion) *driverVersion = driver;
  return config && driver == kVJoyInterfaceVersion;
}

int GetVJDStatus(unsigned id) {
  std::string dir = Folder();
  std::optional<Config> config = EnabledConfig(dir);
  if (!config) return VJD_STAT_UNKN;
  if (!ValidId(id) || !config->devices.count(id)) return VJD_STAT_MISS;
  if (OwnedHere(dir, id)) return VJD_STAT_OWN;
  return OwnerOf(dir, id) == 0 ? VJD_STAT_FREE : VJD_STAT_BUSY;
}

bool AcquireVJD(unsigned id) {
  std::string dir = Folder();
  std::optional<Config> config = EnabledConfig(dir);
  if (!config || !ValidId(id) || !config->devices.count(id)) return false;
  Owned& o = TheOwned();
  std::lock_guard<std::mutex> guard(o.lock);
  if (o.fds.count({dir, id})) return true;
  if (ReadFaults(dir).acquire) return false;
  std::string path = StateFolder(dir) + "/owner-" + std::to_string(id) + ".lock";
  // A status probe of another process holds a shared lock for an instant: try a few times.
  UniqueFd fd(TakeLockFile(path, 0, 0644, 5));
  if (!fd) return false;
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd.get(), 0) != 0 || pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    RemoveLockFile(path, fd.get());
    return false;
  }
  o.fds[{dir, id}] = std::move(fd);
  return true;
}

void RelinquishVJD(unsigned id) {
  std::string dir = Folder();
  Owned& o = TheOwned();
  std::lock_guard<std::mutex> guard(o.lock);
  auto it = o.fds.find({dir, id});
  if (it == o.fds.end()) return;
  RemoveLockFile(StateFolder(dir) + "/owner-" + std::to_string(id) + ".lock", it->second.get());
  o.fds.erase(it);
}

bool UpdateVJD(unsigned id, const JOYSTICK_POSITION_V2& position) {
  std::string dir = Folder();
  if (dir.empty() || !OwnedHere(dir, id) || ReadFaults(dir).update) return false;
  return WritePosition(dir, id, position);
}

bool ResetAll() {
  std::string dir = Folder();
  std::optional<Config> config = EnabledConfig(dir);
  if (!config) return false;
  bool ok = true;
  for (const auto& entry : config->devices) ok = WritePosition(dir, entry.first, VJoyResetPosition(entry.first)) && ok;
  return ok;
}

bool isVJDExists(unsigned id) {
  std::optional<Config> config = EnabledConfig(Folder());
  return config && config->devices.count(id) != 0;
}

int GetOwnerPid(unsigned id) {
  std::string dir = Folder();
  if (dir.empty() || !ValidId(id)) return 0;
  if (OwnedHere(dir, id)) return getpid();
  return OwnerOf(dir, id);
}


}  // namespace vorn::sim::vjoy
