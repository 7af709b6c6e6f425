#include "UinputVJoy.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "EvdevMapping.h"
#include "LockFile.h"
#include "MessagePipe.h"
#include "OsError.h"
#include "UniqueFd.h"
#include "UserProfile.h"
#include "VJoyFiles.h"

namespace vorn::linuxhid {
namespace {

using vjoyfiles::Config;
using vjoyfiles::DeviceConfig;

constexpr const char kUinput[] = "/dev/uinput";
constexpr uint16_t kAxisCodes[8] = {ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ, ABS_THROTTLE, ABS_RUDDER};
constexpr int32_t kAxisMax = 32768;

int32_t AxisOf(const JOYSTICK_POSITION_V2& p, size_t i) {
  const int32_t values[8] = {p.wAxisX, p.wAxisY, p.wAxisZ, p.wAxisXRot, p.wAxisYRot, p.wAxisZRot, p.wSlider, p.wDial};
  return values[i];
}
bool ButtonOf(const JOYSTICK_POSITION_V2& p, unsigned n) {
  const uint32_t words[4] = {p.lButtons, p.lButtonsEx1, p.lButtonsEx2, p.lButtonsEx3};
  return (words[n / 32] >> (n % 32)) & 1u;
}
uint32_t HatOf(const JOYSTICK_POSITION_V2& p, unsigned n) {
  const uint32_t hats[4] = {p.bHats, p.bHatsEx1, p.bHatsEx2, p.bHatsEx3};
  return hats[n];
}

// Axis indexes (0-7) of the configured axis names.
std::vector<size_t> AxisIndexes(const DeviceConfig& config) {
  std::vector<size_t> out;
  for (size_t i = 0; i < 8; ++i) {
    for (const auto& name : config.axes) {
      if (name == vjoyfiles::kAxisNames[i]) {
        out.push_back(i);
        break;
      }
    }
  }
  return out;
}

unsigned ButtonCount(const DeviceConfig& c) { return std::min<unsigned>(static_cast<unsigned>(std::max(c.buttons, 0)), 128); }
unsigned HatCount(const DeviceConfig& c) { return std::min<unsigned>(static_cast<unsigned>(std::max(c.povs, 0)), 4); }

// One device this process owns: its lock, its uinput device and what it last showed.
struct Owned {
  UniqueFd lock_fd, uinput_fd;
  std::string lock_path;
  DeviceConfig config;
  std::vector<uint16_t> keys;  // UinputButtonCodes of its key count
  JOYSTICK_POSITION_V2 shown;
};

struct Driver {
  std::mutex lock;
  std::map<unsigned, Owned> owned;
  // Why the last acquisition of a device failed, when an OS call failed it (LastOsError).
  std::map<unsigned, std::string> os_errors;
};

Driver& TheDriver() {
  static Driver* driver = new Driver;  // outlives every caller's static destruction
  return *driver;
}

bool ValidId(unsigned id) { return id >= 1 && id <= vjoyfiles::kMaxDevices; }

// The configuration when the driver can be used: no file (or no folder for it) is no device
// configured. Without a writable uinput node there is no driver; why goes to openError.
std::optional<Config> EnabledConfig(std::string* openError = nullptr) {
  if (!UniqueFd(open(kUinput, O_WRONLY | O_CLOEXEC))) {
    if (openError) *openError = OsErrorText(std::string("open ") + kUinput, errno);
    return std::nullopt;
  }
  const std::string folder = UserVJoyFolder();
  std::optional<Config> config = folder.empty() ? std::nullopt : vjoyfiles::ReadConfig(folder);
  if (!config) return Config{};
  if (!config->enabled) return std::nullopt;
  return config;
}

std::optional<DeviceConfig> ConfiguredDevice(unsigned id, std::string* openError = nullptr) {
  std::optional<Config> config = EnabledConfig(openError);
  if (!config || !ValidId(id)) return std::nullopt;
  auto it = config->devices.find(id);
  if (it == config->devices.end()) return std::nullopt;
  return it->second;
}

// The uinput device of virtual device id, made step by step; an empty descriptor when a step
// fails, and the step and its errno's text in error.
UniqueFd CreateUinputDevice(unsigned id, const DeviceConfig& config, const std::vector<uint16_t>& keys,
                            std::string& error) {
  UniqueFd fd(open(kUinput, O_WRONLY | O_CLOEXEC));
  if (!fd) {
    error = OsErrorText(std::string("open ") + kUinput, errno);
    return fd;
  }
  // One ioctl; false and error when it fails. A bit's code is named with its request.
  auto step = [&](const char* name, unsigned long request, auto argument, long code = -1) {
    if (ioctl(fd.get(), request, argument) == 0) return true;
    error = OsErrorText(code < 0 ? name : std::string(name) + " " + std::to_string(code), errno);
    return false;
  };
  std::vector<std::pair<uint16_t, input_absinfo>> abs;
  for (size_t i : AxisIndexes(config)) abs.push_back({kAxisCodes[i], input_absinfo{kVJoyAxisCentre, 0, kAxisMax, 0, 0, 0}});
  for (unsigned h = 0; h < HatCount(config); ++h) {
    for (int xy = 0; xy < 2; ++xy) abs.push_back({static_cast<uint16_t>(ABS_HAT0X + 2 * h + xy), input_absinfo{0, -1, 1, 0, 0, 0}});
  }
  // EV_KEY even without keys: udev takes a device of X, Y and Z without it for an
  // accelerometer.
  bool ok = step("UI_SET_EVBIT", UI_SET_EVBIT, EV_ABS, EV_ABS) && step("UI_SET_EVBIT", UI_SET_EVBIT, EV_KEY, EV_KEY);
  for (const auto& [code, info] : abs) ok = ok && step("UI_SET_ABSBIT", UI_SET_ABSBIT, code, code);
  for (uint16_t key : keys) ok = ok && step("UI_SET_KEYBIT", UI_SET_KEYBIT, key, key);
  char phys[32] = {};  // the driver copies it up to its NUL
  std::snprintf(phys, sizeof phys, "%s", UinputPhys(id).c_str());
  ok = ok && step("UI_SET_PHYS", UI_SET_PHYS, phys);
  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;
  setup.id.product = static_cast<uint16_t>(id);
  setup.id.version = 1;
  std::snprintf(setup.name, sizeof setup.name, "Vorn virtual joystick %u", id);
  ok = ok && step("UI_DEV_SETUP", UI_DEV_SETUP, &setup);
  for (const auto& [code, info] : abs) {
    uinput_abs_setup a{};
    a.code = code;
    a.absinfo = info;
    ok = ok && step("UI_ABS_SETUP", UI_ABS_SETUP, &a, code);
  }
  ok = ok && step("UI_DEV_CREATE", UI_DEV_CREATE, 0);
  if (!ok) fd.reset();
  return fd;
}

void DestroyUinputDevice(Owned& o) {
  ioctl(o.uinput_fd.get(), UI_DEV_DESTROY);
  o.uinput_fd.reset();
  // The lock file goes while it is still held: once closed, the lock may be another's.
  RemoveLockFile(o.lock_path, o.lock_fd.get());
  o.lock_fd.reset();
}

// Writes what differs between what the device shows and p, then one report.
bool Show(Owned& o, const JOYSTICK_POSITION_V2& p) {
  std::vector<input_event> events;
  auto add = [&](uint16_t type, uint16_t code, int32_t value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    events.push_back(e);
  };
  for (size_t i : AxisIndexes(o.config)) {
    if (AxisOf(p, i) != AxisOf(o.shown, i)) add(EV_ABS, kAxisCodes[i], AxisOf(p, i));
  }
  for (unsigned b = 0; b < ButtonCount(o.config); ++b) {
    if (ButtonOf(p, b) != ButtonOf(o.shown, b)) add(EV_KEY, o.keys[b], ButtonOf(p, b) ? 1 : 0);
  }
  for (unsigned h = 0; h < HatCount(o.config); ++h) {
    auto [x, y] = PovToHat(HatOf(p, h));
    auto [oldX, oldY] = PovToHat(HatOf(o.shown, h));
    if (x != oldX) add(EV_ABS, static_cast<uint16_t>(ABS_HAT0X + 2 * h), x);
    if (y != oldY) add(EV_ABS, static_cast<uint16_t>(ABS_HAT0Y + 2 * h), y);
  }
  if (!events.empty()) {
    add(EV_SYN, SYN_REPORT, 0);
    size_t bytes = events.size() * sizeof(input_event);
    if (write(o.uinput_fd.get(), events.data(), bytes) != static_cast<ssize_t>(bytes)) return false;
  }
  o.shown = p;
  return true;
}

// Makes the device this process's, with d.lock held: its lock file, then its uinput device.
// False, and in error the OS call that failed and why, when it cannot.
bool TakeDevice(Driver& d, unsigned id, const DeviceConfig& config, std::string& error) {
  std::string runtime = UserVJoyRuntimeFolder();
  if (runtime.empty()) return false;
  std::string folder = vjoyfiles::StateFolder(runtime);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::string path = folder + "/owner-" + std::to_string(id) + ".lock";
  Owned o;
  o.config = config;
  o.keys = UinputButtonCodes(UinputKeyCount(o.config));
  o.shown = VJoyResetPosition(id);
  o.lock_path = path;
  // A status probe of another process holds a shared lock for an instant: try a few times.
  o.lock_fd.reset(TakeLockFile(path, O_NOFOLLOW, 0600, 5));
  if (!o.lock_fd) {
    error = OsErrorText("lock " + path, errno);
    return false;
  }
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(o.lock_fd.get(), 0) != 0 ||
      pwrite(o.lock_fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    error = OsErrorText("write " + path, errno);
  else
    o.uinput_fd = CreateUinputDevice(id, o.config, o.keys, error);
  if (!o.uinput_fd) {
    RemoveLockFile(path, o.lock_fd.get());  // before the lock goes with o
    return false;
  }
  d.owned[id] = std::move(o);
  return true;
}

}  // namespace

std::string UserVJoyFolder() { return UserConfigFolder(); }

std::string UserVJoyRuntimeFolder() {
  // The pipe folder is the user's own, checked closed to others: no one can plant a lock
  // there or make one a link to a file of the user's.
  std::string base = PipeFolder();
  return base.empty() ? "" : base + "/vorn";
}

std::vector<uint16_t> UinputButtonCodes(unsigned count) {
  // Key codes that udev's classification takes for no keyboard key (it counts KEY_OK up to
  // BTN_DPAD_UP and KEY_ALS_TOGGLE up to BTN_TRIGGER_HAPPY as keyboard keys), in the order
  // they are taken: the gamepad keys (BTN_A..) last, so that no device of fewer buttons
  // looks like a gamepad. BTN_MOUSE and BTN_DIGI (tablets) are left out, and KEY_MAX,
  // which SDL skips.
  static const std::pair<uint16_t, uint16_t> kRanges[] = {
      {BTN_TRIGGER, BTN_DEAD},    {BTN_TRIGGER_HAPPY1, KEY_MAX - 1},        {BTN_WHEEL, KEY_OK - 1},
      {BTN_DPAD_RIGHT + 1, KEY_ALS_TOGGLE - 1}, {BTN_DPAD_UP, BTN_DPAD_RIGHT}, {BTN_GAMEPAD, BTN_DIGI - 1},
      {BTN_0, BTN_0}};
  std::vector<uint16_t> codes;
  for (const auto& [first, last] : kRanges)
    for (unsigned code = first; code <= last && codes.size() < std::min(count, 128u); ++code)
      codes.push_back(static_cast<uint16_t>(code));
  std::sort(codes.begin(), codes.end(), EvdevButtonBefore);
  return codes;
}

unsigned UinputKeyCount(const DeviceConfig& config) {
  unsigned joystickAxes = 2 * HatCount(config);
  for (size_t i : AxisIndexes(config)) joystickAxes += i >= 3;  // Rx..Rz, the sliders
  return std::max(ButtonCount(config), joystickAxes >= 2 ? 0u : 2u - joystickAxes);
}

std::string UinputPhys(unsigned id) { return "vorn-vjoy/" + std::to_string(id); }

std::pair<int, int> PovToHat(uint32_t pov) {
  if (pov > 35999) return {0, 0};
  static constexpr std::pair<int, int> kDirections[8] = {{0, -1}, {1, -1}, {1, 0},  {1, 1},
                                                         {0, 1},  {-1, 1}, {-1, 0}, {-1, -1}};
  return kDirections[((pov + 2250) / 4500) % 8];
}

namespace uinputvjoy {

bool vJoyEnabled() { return EnabledConfig().has_value(); }

bool DriverMatch(uint16_t* interfaceVersion, uint16_t* driverVersion) {
  bool enabled = vJoyEnabled();
  if (interfaceVersion) *interfaceVersion = kVJoyInterfaceVersion;
  if (driverVersion) *driverVersion = enabled ? kVJoyInterfaceVersion : 0;
  return enabled;
}

int GetVJDStatus(unsigned id) {
  {
    // Asked before every update: an owned device is there while its uinput device is, so
    // neither the node nor the configuration is read again.
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    if (d.owned.count(id)) return VJD_STAT_OWN;
  }
  std::optional<Config> config = EnabledConfig();
  if (!config) return VJD_STAT_UNKN;
  if (!ValidId(id) || !config->devices.count(id)) return VJD_STAT_MISS;
  std::string runtime = UserVJoyRuntimeFolder();
  return runtime.empty() || vjoyfiles::OwnerOf(runtime, id) == 0 ? VJD_STAT_FREE : VJD_STAT_BUSY;
}

bool AcquireVJD(unsigned id) {
  std::string error;  // the OS call that failed the acquisition, and why
  std::optional<DeviceConfig> config = ConfiguredDevice(id, &error);
  Driver& d = TheDriver();
  std::lock_guard<std::mutex> guard(d.lock);
  if (d.owned.count(id)) return true;
  const bool taken = config && TakeDevice(d, id, *config, error);
  if (error.empty()) d.os_errors.erase(id);
  else d.os_errors[id] = error;
  return taken;
}

std::string LastOsError(unsigned id) {
  Driver& d = TheDriver();
  std::lock_guard<std::mutex> guard(d.lock);
  auto it = d.os_errors.find(id);
  return it == d.os_errors.end() ? "" : it->second;
}

void RelinquishVJD(unsigned id) {
  Driver& d = TheDriver();
  std::lock_guard<std::mutex> guard(d.lock);
  auto it = d.owned.find(id);
  if (it == d.owned.end()) return;
  DestroyUinputDevice(it->second);
  d.owned.erase(it);
}

bool UpdateVJD(unsigned id, const JOYSTICK_POSITION_V2& position) {
  Driver& d = TheDriver();
  std::lock_guard<std::mutex> guard(d.lock);
  auto it = d.owned.find(id);
  return it != d.owned.end() && Show(it->second, position);
}

// The devices of other processes are theirs to reset; a free one has no uinput device
// and shows nothing until it is acquired, reset.
bool ResetAll() {
  if (!vJoyEnabled()) return false;
  Driver& d = TheDriver();
  std::lock_guard<std::mutex> guard(d.lock);
  bool ok = true;
  for (auto& [id, o] : d.owned) ok = Show(o, VJoyResetPosition(id)) && ok;
  return ok;
}

bool isVJDExists(unsigned id) { return ConfiguredDevice(id).has_value(); }

int GetOwnerPid(unsigned id) {
  if (!ValidId(id)) return 0;
  {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> guard(d.lock);
    if (d.owned.count(id)) return getpid();
  }
  std::string runtime = UserVJoyRuntimeFolder();
  return runtime.empty() ? 0 : vjoyfiles::OwnerOf(runtime, id);
}

}  // namespace uinputvjoy
}  // namespace vorn::linuxhid
