#include "SimTestbed.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <stdexcept>
#include <vector>

#include "HidrawParsing.h"
#include "SimLink.h"

namespace vorn::testbed {
namespace {

constexpr size_t kCommandReportBytes = 14;  // report id 2 and 13 bytes
constexpr size_t kQueueLimit = 256;         // reports kept for a reader that does not read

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

struct SimTestbed::Mirror {
  UsbHidProfile profile;
  UsbHidNodes nodes;
  std::string path;
  int sim_fd = -1;  // the simulator's open handle of the device
  std::string from_host;            // bytes written to the node, not yet a whole report
  std::deque<std::string> to_host;  // reports for the node, oldest first
  ~Mirror() {
    if (sim_fd >= 0) ::close(sim_fd);
  }
};

SimTestbed::SimTestbed(devsim::Simulator& sim, Testbed& bed) : sim_(sim), bed_(bed) {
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
  {
    std::lock_guard<std::recursive_mutex> guard(sim_.lock());
    devsim::SimDevice* d = sim_.FindDevice(name);
    if (!d) return;
    m->profile = ProfileOf(*d);
  }
  // The simulator's handle first, so that the device answers from its first uevent on.
  m->sim_fd = sim::Connect(sim_.folder());
  std::string text;
  if (m->sim_fd < 0 || !sim::SendJson(m->sim_fd, {{"op", "hid_open"}, {"name", name}}) ||
      sim::RecvMessage(m->sim_fd, text, 2000) != sim::RecvStatus::Ok)
    return;
  nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
  if (!answer.is_object() || !answer.value("ok", false)) return;  // refused: tried again at the next change
  try {
    m->nodes = bed_.Plug(m->profile);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "testbed: device %s left out: %s\n", name.c_str(), e.what());
    return;
  }
  m->path = PathFor(m->profile, m->nodes.port_path);
  std::lock_guard<std::mutex> guard(lock_);
  mirrors_[name] = std::move(m);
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
  bed_.Unplug(m->nodes);
}

void SimTestbed::Reconcile() {
  // A handle that the simulator hung up belongs to a device that went, even when it is
  // back already (a restart): its nodes go and come anew.
  std::vector<std::string> gone;
  for (auto& [name, m] : mirrors_) {
    pollfd p{m->sim_fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) gone.push_back(name);
  }
  nlohmann::json list = sim_.Control({{"cmd", "list"}});
  for (const auto& d : list["devices"]) {
    std::string name = d.value("name", "");
    bool wanted = d.value("plugged", false) && d.value("hid", false);
    if (!wanted && mirrors_.count(name)) gone.push_back(name);
  }
  for (const auto& name : gone) UnplugDevice(name);
  for (const auto& d : list["devices"]) {
    std::string name = d.value("name", "");
    if (d.value("plugged", false) && d.value("hid", false) && !mirrors_.count(name)) PlugDevice(name);
  }
}

bool SimTestbed::Pump() {
  bool waiting = false;
  for (auto& [name, m] : mirrors_) {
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
      fds.push_back({bed_.DeviceFd(m->nodes.devnode), POLLIN, 0});
      fds.push_back({m->sim_fd, POLLIN, 0});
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
      if (fds[2 + 2 * i].revents & POLLIN) {
        char chunk[512];
        ssize_t n = ::read(fds[2 + 2 * i].fd, chunk, sizeof chunk);
        if (n > 0) m.from_host.append(chunk, static_cast<size_t>(n));
        while (m.from_host.size() >= kCommandReportBytes) {
          sim::SendMessage(m.sim_fd, m.from_host.data(), kCommandReportBytes);
          m.from_host.erase(0, kCommandReportBytes);
        }
      }
      short ev = fds[3 + 2 * i].revents;
      if (ev & POLLIN) {
        std::string report;
        while (sim::RecvMessage(m.sim_fd, report, 0) == sim::RecvStatus::Ok) {
          m.to_host.push_back(report);
          if (m.to_host.size() > kQueueLimit) m.to_host.pop_front();
        }
      }
      if (ev & (POLLHUP | POLLERR)) changed = true;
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
    for (auto& [name, m] : mirrors_) nodes.push_back(bed_.DeviceFd(m->nodes.devnode));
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
