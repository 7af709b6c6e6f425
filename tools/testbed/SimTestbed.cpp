#include "SimTestbed.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <set>
#include <stdexcept>
#include <vector>

#include "BoundedJson.h"
#include "DeviceProtocol.h"
#include "HidrawParsing.h"
#include "SimLink.h"
#include "UinputVJoy.h"

namespace vorn::testbed {
namespace {

constexpr size_t kCommandReportBytes = 14;  // report id 2 and 13 bytes
constexpr size_t kQueueLimit = 256;         // reports kept for a reader that does not read
constexpr uint32_t kUsageDial = 0x37;
// The buttons the kernel numbers as a joystick's: BTN_TRIGGER..BTN_DEAD, then
// BTN_TRIGGER_HAPPY1 up to KEY_MAX.
constexpr unsigned kKernelJoystickButtons = 16 + (KEY_MAX - BTN_TRIGGER_HAPPY1 + 1);

int32_t AxisValue(const DIJOYSTATE2& s, size_t i) {
  const int32_t values[8] = {s.lX, s.lY, s.lZ, s.lRx, s.lRy, s.lRz, s.rglSlider[0], s.rglSlider[1]};
  return values[i];
}
bool Pressed(const DIJOYSTATE2& s, size_t i) { return (s.rgbButtons[i] & 0x80) != 0; }

struct Placement {
  int hub = 1, port = 0;
};

Placement ParseLocation(const std::string& location) {
  Placement p;
  unsigned port = 0, hub = 0;
  if (std::sscanf(location.c_str(), "Port_#%u.Hub_#%u", &port, &hub) == 2 && hub > 0 && port > 0) {
    p.hub = static_cast<int>(hub);
    p.port = static_cast<int>(port);
  }
  return p;
}

UsbHidProfile ProfileOf(const devsim::SimDevice& d) {
  UsbHidProfile s;
  s.vid = d.vid;
  s.pid = d.pid;
  s.manufacturer = d.manufacturer;
  s.product = d.product;
  s.serial = d.usb_instance;
  Placement p = ParseLocation(d.location);
  s.hub = p.hub;
  s.port = p.port;
  s.interface_number = d.interface_number < 0 ? 0 : d.interface_number;
  s.num_interfaces = d.interface_number < 0 ? 1 : 2;
  s.report_descriptor = VornReportDescriptor(d.read_length > 1 ? d.read_length - 1 : 1);
  return s;
}

std::string PathFor(const UsbHidProfile& s, const std::string& portPath) {
  linuxhid::UsbHidAttributes a;
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04x", s.vid);
  a.id_vendor = hex;
  std::snprintf(hex, sizeof hex, "%04x", s.pid);
  a.id_product = hex;
  a.manufacturer = s.manufacturer;
  a.serial = s.serial;
  a.num_interfaces = std::to_string(s.num_interfaces);
  std::snprintf(hex, sizeof hex, "%02x", s.interface_number);
  a.interface_number = hex;
  a.port_path = portPath;
  auto id = linuxhid::IdentifyUsbHid(a);
  return id ? id->path : std::string();
}

}  // namespace

SimControllerLayout ControllerLayoutOf(const nlohmann::json& info) {
  SimControllerLayout l;
  l.axis_codes.fill(-1);
  const unsigned axes = std::min(info.value("axes", 0u), 8u);
  const nlohmann::json usages = info.value("slider_usages", nlohmann::json::array());
  unsigned sliders = std::min<unsigned>(std::max<unsigned>(static_cast<unsigned>(usages.size()), axes > 6 ? axes - 6 : 0), 2);
  sliders = std::min(sliders, axes);
  for (unsigned i = 0; i < axes - sliders; ++i) l.axis_codes[i] = ABS_X + static_cast<int>(i);
  std::set<int> taken;
  for (unsigned j = 0; j < sliders; ++j) {
    uint32_t usage = j < usages.size() && usages[j].is_number() ? usages[j].get<uint32_t>() : 0;
    // Generic-desktop usages 0x36 (slider) and 0x37 (dial) are ABS codes 6 and 7 in the
    // kernel; a code taken already gives the next free one, as there.
    int code = usage == kUsageDial ? ABS_RUDDER : ABS_THROTTLE;
    while (taken.count(code)) ++code;
    taken.insert(code);
    l.axis_codes[6 + j] = code;
  }
  const unsigned buttons = std::min(info.value("buttons", 0u), 128u);
  if (buttons > kKernelJoystickButtons) {
    // Beyond the joystick keys the kernel numbers, the other joystick keys in the order
    // readers number them.
    l.buttons = linuxhid::UinputButtonCodes(buttons);
  } else {
    for (unsigned i = 0; i < buttons; ++i)
      l.buttons.push_back(static_cast<uint16_t>(i < 16 ? BTN_JOYSTICK + i : BTN_TRIGGER_HAPPY1 + (i - 16)));
  }
  l.hats = std::min(info.value("hats", 0u), 4u);
  if (info.contains("range") && info["range"].is_array() && info["range"].size() == 2) {
    l.minimum = info["range"][0].get<int32_t>();
    l.maximum = info["range"][1].get<int32_t>();
  }
  return l;
}

void DescribeController(const SimControllerLayout& l, const DIJOYSTATE2& state, ControllerProfile& profile) {
  profile.axes.clear();
  for (size_t i = 0; i < l.axis_codes.size(); ++i) {
    if (l.axis_codes[i] >= 0)
      profile.axes[static_cast<uint16_t>(l.axis_codes[i])] = input_absinfo{AxisValue(state, i), l.minimum, l.maximum, 0, 0, 0};
  }
  for (unsigned h = 0; h < l.hats; ++h) {
    auto [x, y] = linuxhid::PovToHat(state.rgdwPOV[h]);
    profile.axes[static_cast<uint16_t>(ABS_HAT0X + 2 * h)] = input_absinfo{x, -1, 1, 0, 0, 0};
    profile.axes[static_cast<uint16_t>(ABS_HAT0Y + 2 * h)] = input_absinfo{y, -1, 1, 0, 0, 0};
  }
  profile.keys = l.buttons;
}

std::vector<input_event> ControllerEvents(const SimControllerLayout& l, const DIJOYSTATE2& from, const DIJOYSTATE2& to) {
  std::vector<input_event> events;
  for (size_t i = 0; i < l.axis_codes.size(); ++i) {
    if (l.axis_codes[i] >= 0 && AxisValue(from, i) != AxisValue(to, i))
      events.push_back(Event(EV_ABS, static_cast<uint16_t>(l.axis_codes[i]), AxisValue(to, i)));
  }
  for (size_t i = 0; i < l.buttons.size(); ++i) {
    if (Pressed(from, i) != Pressed(to, i)) events.push_back(Event(EV_KEY, l.buttons[i], Pressed(to, i) ? 1 : 0));
  }
  for (unsigned h = 0; h < l.hats; ++h) {
    auto [x0, y0] = linuxhid::PovToHat(from.rgdwPOV[h]);
    auto [x, y] = linuxhid::PovToHat(to.rgdwPOV[h]);
    if (x != x0) events.push_back(Event(EV_ABS, static_cast<uint16_t>(ABS_HAT0X + 2 * h), x));
    if (y != y0) events.push_back(Event(EV_ABS, static_cast<uint16_t>(ABS_HAT0Y + 2 * h), y));
  }
  return events;
}

struct SimTestbed::Mirror {
  bool hid = false;
  UsbHidProfile profile;
  UsbHidNodes nodes;
  std::string path;
  int sim_fd = -1;  // the simulator's open handle of the device
  std::string from_host;            // bytes written to the node, not yet a whole report
  std::deque<std::string> to_host;  // reports for the node, oldest first
  // The game controller, when mirrored: the simulator's connection that pushes its state,
  // its nodes, and the state the node shows and the latest one pushed.
  int joy_fd = -1;
  SimControllerLayout layout;
  ControllerNodes controller;
  DIJOYSTATE2 shown{}, latest{};
  ~Mirror() {
    if (sim_fd >= 0) ::close(sim_fd);
    if (joy_fd >= 0) ::close(joy_fd);
  }
};

SimTestbed::SimTestbed(devsim::Simulator& sim, Testbed& bed, Controllers* controllers)
    : sim_(sim), bed_(bed), controllers_(controllers) {
  notify_fd_ = sim::Connect(sim_.folder());
  std::string text;
  if (notify_fd_ < 0 || !sim::SendJson(notify_fd_, {{"op", "notify"}}) ||
      sim::RecvMessage(notify_fd_, text, 2000) != sim::RecvStatus::Ok) {
    if (notify_fd_ >= 0) ::close(notify_fd_);
    throw std::runtime_error("the simulator of " + sim_.folder() + " does not answer");
  }
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  Reconcile();
  thread_ = std::thread([this] { Run(); });
}

SimTestbed::~SimTestbed() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  thread_.join();
  ::close(notify_fd_);
  ::close(wake_fd_);
}

std::string SimTestbed::PathOf(const std::string& name) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = mirrors_.find(name);
    if (it != mirrors_.end()) return it->second->path;
  }
  std::lock_guard<std::recursive_mutex> guard(sim_.lock());
  devsim::SimDevice* d = sim_.FindDevice(name);
  if (!d) return {};
  UsbHidProfile s = ProfileOf(*d);
  if (s.port <= 0) return {};
  return PathFor(s, std::to_string(s.hub) + "-" + std::to_string(s.port));
}

void SimTestbed::PlugDevice(const std::string& name) {
  auto m = std::make_unique<Mirror>();
  bool controller = false;
  {
    std::lock_guard<std::recursive_mutex> guard(sim_.lock());
    devsim::SimDevice* d = sim_.FindDevice(name);
    if (!d) return;
    m->hid = d->hid;
    m->profile = ProfileOf(*d);
    controller = controllers_ && devsim::HasController(*d);
  }
  // The controller's info first as well: its nodes then follow the HID device's at once, as
  // the kernel adds them together, and a program sees both at its next look.
  if (controller) controller = OpenController(name, *m);
  if (m->hid) {
    // The simulator's handle first, so that the device answers from its first uevent on.
    m->sim_fd = sim::Connect(sim_.folder());
    std::string text;
    if (m->sim_fd < 0 || !sim::SendJson(m->sim_fd, {{"op", "hid_open"}, {"name", name}}) ||
        sim::RecvMessage(m->sim_fd, text, 2000) != sim::RecvStatus::Ok)
      return;
    nlohmann::json answer = ParseBoundedJson(text);
    if (!answer.is_object() || !answer.value("ok", false)) return;  // refused: tried again at the next change
    try {
      m->nodes = bed_.Plug(m->profile);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "testbed: device %s left out: %s\n", name.c_str(), e.what());
      return;
    }
    m->path = PathFor(m->profile, m->nodes.port_path);
  }
  if (controller) PlugController(name, *m);
  if (!m->hid && m->controller.devnode.empty()) return;
  std::lock_guard<std::mutex> guard(lock_);
  mirrors_[name] = std::move(m);
}

bool SimTestbed::OpenController(const std::string& name, Mirror& m) {
  // The answer with the controller's info, then its state as it is now.
  m.joy_fd = sim::Connect(sim_.folder());
  std::string text, state;
  nlohmann::json answer;
  if (m.joy_fd >= 0 && sim::SendJson(m.joy_fd, {{"op", "joy_open"}, {"name", name}}) &&
      sim::RecvMessage(m.joy_fd, text, 2000) == sim::RecvStatus::Ok)
    answer = ParseBoundedJson(text);
  if (!answer.is_object() || !answer.value("ok", false) || sim::RecvMessage(m.joy_fd, state, 2000) != sim::RecvStatus::Ok ||
      state.size() != sizeof(DIJOYSTATE2)) {
    std::fprintf(stderr, "testbed: the controller of %s left out: the simulator does not give it\n", name.c_str());
    return false;
  }
  std::memcpy(&m.latest, state.data(), sizeof m.latest);
  m.layout = ControllerLayoutOf(answer["info"]);
  return true;
}

void SimTestbed::PlugController(const std::string& name, Mirror& m) {
  ControllerProfile p;
  p.name = m.profile.manufacturer + " " + m.profile.product;  // as the kernel names a HID device's input
  p.id = {static_cast<uint16_t>(m.hid ? BUS_USB : BUS_VIRTUAL), m.profile.vid, m.profile.pid,
          static_cast<uint16_t>(m.hid ? 0x0111 : 1)};
  if (m.hid) {
    // "usb-<controller>-<ports>/input<interface>", and the USB serial.
    p.phys = "usb-0000:00:14.0-" + m.nodes.port_path.substr(m.nodes.port_path.find('-') + 1) + "/input" +
             std::to_string(m.profile.interface_number);
    p.uniq = m.profile.serial;
    p.parent = m.nodes.hid_syspath;
  }
  DescribeController(m.layout, m.latest, p);
  // Keys start released on a new node: the ones held down follow as the first frame.
  m.shown = m.latest;
  std::memset(m.shown.rgbButtons, 0, sizeof m.shown.rgbButtons);
  try {
    m.controller = controllers_->Plug(p);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "testbed: the controller of %s left out: %s\n", name.c_str(), e.what());
  }
}

void SimTestbed::UnplugDevice(const std::string& name) {
  std::unique_ptr<Mirror> m;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = mirrors_.find(name);
    if (it == mirrors_.end()) return;
    m = std::move(it->second);
    mirrors_.erase(it);
  }
  // The input device hangs on the HID device: it goes first.
  if (!m->controller.devnode.empty()) controllers_->Unplug(m->controller);
  if (m->hid) bed_.Unplug(m->nodes);
}

void SimTestbed::Reconcile() {
  // A handle that the simulator hung up belongs to a device that went, even when it is
  // back already (a restart): its nodes go and come anew.
  std::vector<std::string> gone;
  auto hungUp = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    return fd >= 0 && poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
  };
  for (auto& [name, m] : mirrors_)
    if (hungUp(m->sim_fd) || hungUp(m->joy_fd)) gone.push_back(name);
  nlohmann::json list = sim_.Control({{"cmd", "list"}});
  auto wanted = [&](const nlohmann::json& d) {
    return d.value("plugged", false) && (d.value("hid", false) || (controllers_ && d.value("controller", false)));
  };
  for (const auto& d : list["devices"]) {
    std::string name = d.value("name", "");
    if (!wanted(d) && mirrors_.count(name)) gone.push_back(name);
  }
  for (const auto& name : gone) UnplugDevice(name);
  for (const auto& d : list["devices"]) {
    std::string name = d.value("name", "");
    if (wanted(d) && !mirrors_.count(name)) PlugDevice(name);
  }
}

bool SimTestbed::Pump() {
  bool waiting = false;
  for (auto& [name, m] : mirrors_) {
    if (!m->controller.devnode.empty() && std::memcmp(&m->shown, &m->latest, sizeof m->shown) != 0) {
      // Changes that come while the reader is behind go out together in its next frame.
      std::vector<input_event> events = ControllerEvents(m->layout, m->shown, m->latest);
      if (events.empty() || controllers_->Send(m->controller.devnode, events, 0)) m->shown = m->latest;
      else waiting = true;
    }
    while (!m->to_host.empty()) {
      const std::string& r = m->to_host.front();
      if (!bed_.TryWriteReport(m->nodes.devnode, reinterpret_cast<const uint8_t*>(r.data()), r.size())) break;
      m->to_host.pop_front();
    }
    waiting |= !m->to_host.empty();
  }
  return waiting;
}

void SimTestbed::Run() {
  std::vector<pollfd> fds;
  std::vector<Mirror*> polled;
  bool waiting = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stop_) return;
    }
    fds.assign({{wake_fd_, POLLIN, 0}, {notify_fd_, POLLIN, 0}});
    polled.clear();
    for (auto& [name, m] : mirrors_) {
      polled.push_back(m.get());
      // A negative descriptor is left out by poll: a device without HID or controller side.
      fds.push_back({m->hid ? bed_.DeviceFd(m->nodes.devnode) : -1, POLLIN, 0});
      fds.push_back({m->sim_fd, POLLIN, 0});
      fds.push_back({m->joy_fd, POLLIN, 0});
    }
    // While a report waits for the reader, look again soon: the terminal tells no one
    // when its queue is read.
    int r = poll(fds.data(), fds.size(), waiting ? 1 : 500);
    if (r < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) {
      uint64_t n;
      (void)!::read(wake_fd_, &n, sizeof n);
    }
    bool changed = false;
    if (fds[1].revents & POLLIN) {
      std::string event;
      while (sim::RecvMessage(notify_fd_, event, 0) == sim::RecvStatus::Ok) changed = true;
    }
    if (fds[1].revents & (POLLHUP | POLLERR)) return;  // the simulator stopped
    for (size_t i = 0; i < polled.size(); ++i) {
      Mirror& m = *polled[i];
      if (fds[2 + 3 * i].revents & POLLIN) {
        char chunk[512];
        ssize_t n = ::read(fds[2 + 3 * i].fd, chunk, sizeof chunk);
        if (n > 0) m.from_host.append(chunk, static_cast<size_t>(n));
        while (m.from_host.size() >= kCommandReportBytes) {
          sim::SendMessage(m.sim_fd, m.from_host.data(), kCommandReportBytes);
          m.from_host.erase(0, kCommandReportBytes);
        }
      }
      short ev = fds[3 + 3 * i].revents;
      if (ev & POLLIN) {
        std::string report;
        while (sim::RecvMessage(m.sim_fd, report, 0) == sim::RecvStatus::Ok) {
          m.to_host.push_back(report);
          if (m.to_host.size() > kQueueLimit) m.to_host.pop_front();
        }
      }
      short joy = fds[4 + 3 * i].revents;
      if (joy & POLLIN) {
        std::string state;
        while (sim::RecvMessage(m.joy_fd, state, 0) == sim::RecvStatus::Ok)
          if (state.size() == sizeof m.latest) std::memcpy(&m.latest, state.data(), sizeof m.latest);
      }
      if ((ev | joy) & (POLLHUP | POLLERR)) changed = true;
    }
    if (changed) Reconcile();
    waiting = Pump();
    rounds_++;
  }
}

bool SimTestbed::Flush(int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto late = [&] { return std::chrono::steady_clock::now() > until; };
  std::vector<int> nodes;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& [name, m] : mirrors_)
    if (m->hid) nodes.push_back(bed_.DeviceFd(m->nodes.devnode));
  }
  // Nothing left to read on the device side, then two more turns of the loop: the one that
  // read the last bytes has passed them on.
  for (int fd : nodes) {
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      if (late()) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  uint64_t start = rounds_.load();
  uint64_t one = 1;
  for (int i = 0; i < 2; ++i) {
    (void)!::write(wake_fd_, &one, sizeof one);
    while (rounds_.load() < start + static_cast<uint64_t>(i) + 1) {
      if (late()) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return true;
}

}  // namespace vorn::testbed
