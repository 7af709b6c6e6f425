#include "Simulator.h"

#include <poll.h>
#include <linux/sockios.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "BoundedJson.h"
#include "CommandFields.h"
#include "DeviceProtocol.h"
#include "WholeFile.h"

namespace vorn::devsim {

// One client connection. kind tells what its first message made of it.
struct Connection {
  enum class Kind { New, Device, Notify, Joystick } kind = Kind::New;
  int fd = -1;
  SimDevice* device = nullptr;  // for Kind::Device and Kind::Joystick while the device holds it
  bool writes_failed = false;   // the host's writes fail: nothing more is read from it
  bool state_pending = false;   // Kind::Joystick: the current state still has to go out
};

namespace {

constexpr size_t kFrameRecordLimit = 200000;

bool SendNow(int fd, const void* data, size_t size) {
  // Never block the serving thread: a client that does not read loses reports, as a host
  // that does not read a HID device does.
  ssize_t n;
  do {
    n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(size);
}

bool SendJsonNow(int fd, const nlohmann::json& j) {
  // A refusal may quote the request's bytes (a parse error's "last read"), UTF-8 or not.
  std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return SendNow(fd, text.data(), text.size());
}

nlohmann::json Fail(const std::string& error) { return {{"ok", false}, {"error", error}}; }

}  // namespace

uint64_t SimNowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

Simulator::Simulator(std::string folder) : folder_(std::move(folder)), socket_path_(folder_ + "/devsim.sock") {}

Simulator::~Simulator() { Stop(); }

void Simulator::LoadScenario(const nlohmann::json& scenario) {
  if (!scenario.is_object() || !scenario.contains("devices") || !scenario["devices"].is_array())
    throw std::runtime_error("a scenario is an object with a \"devices\" array");
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (const auto& desc : scenario["devices"]) {
    auto d = std::make_unique<SimDevice>(ParseDevice(desc));
    for (const auto& other : devices)
      if (other->name == d->name) throw std::runtime_error("two devices are named \"" + d->name + "\"");
    InitDeviceModel(*this, *d);
    devices.push_back(std::move(d));
  }
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (auto& d : devices_) Unplug(*d);
  devices_ = std::move(devices);
  for (auto& d : devices_) {
    if (d->plugged) {
      d->plugged = false;
      Plug(*d);
    }
  }
}

void Simulator::LoadScenarioFile(const std::string& path) {
  std::string text;
  WholeFileResult read = ReadWholeFile(path, text, kWholeFileLimit);
  if (!read.ok())
    throw std::runtime_error("cannot read the scenario " + path + ": " +
                             (read.error == EISDIR ? std::string("it is a folder") : std::strerror(read.error)));
  std::string error;
  nlohmann::json scenario = ParseBoundedJson(text, &error);
  if (scenario.is_discarded()) throw std::runtime_error("the scenario " + path + " is not JSON: " + error);
  LoadScenario(scenario);
}

void Simulator::Start() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (running_) return;
  std::filesystem::create_directories(folder_);
  // Made under a name of its own and renamed into place once it listens: a client that finds
  // the socket file is never refused.
  const std::string making = socket_path_ + ".new";
  sockaddr_un addr{};
  if (making.size() >= sizeof addr.sun_path) throw std::runtime_error("folder path too long: " + folder_);
  TakeFolder();
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, making.c_str(), making.size() + 1);
  ::unlink(socket_path_.c_str());
  ::unlink(making.c_str());
  listen_fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 64) != 0 || ::rename(making.c_str(), socket_path_.c_str()) != 0) {
    std::string why = std::strerror(errno);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(making.c_str());
    ReleaseFolder();
    throw std::runtime_error("cannot serve " + socket_path_ + ": " + why);
  }
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  running_ = true;
  thread_ = std::thread([this] { Serve(); });
}

void Simulator::Stop() {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!running_) return;
    running_ = false;
    Wake();
  }
  thread_.join();
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (auto& c : connections_) {
    if (c->device) {
      c->device->handles.erase(c);
      c->device->joysticks.erase(c);
    }
    ::close(c->fd);
  }
  connections_.clear();
  ::close(listen_fd_);
  ::close(wake_fd_);
  listen_fd_ = wake_fd_ = -1;
  ::unlink(socket_path_.c_str());
  timers_.clear();
  ReleaseFolder();
}

void Simulator::TakeFolder() {
  // One simulator per folder: a second one would take the socket over, and the first could
  // no longer be reached. The lock goes with the process, so a crashed one leaves none.
  const std::string path = folder_ + "/devsim.lock";
  lock_fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock_fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    char pid[32] = {};
    ssize_t n = ::pread(lock_fd_, pid, sizeof pid - 1, 0);
    std::string owner = n > 0 ? std::string(pid, static_cast<size_t>(n)) : std::string("unknown");
    while (!owner.empty() && (owner.back() == '\n' || owner.back() == ' ')) owner.pop_back();
    ReleaseFolder();
    throw std::runtime_error("the folder " + folder_ + " is already served by another simulator (pid " + owner + ")");
  }
  // For the message of a second simulator; the lock holds without it.
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(lock_fd_, 0) == 0) (void)!::pwrite(lock_fd_, pid.data(), pid.size(), 0);
}

void Simulator::ReleaseFolder() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

void Simulator::Wake() {
  uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
}

void Simulator::After(uint32_t delayMs, std::function<void()> fn) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  timers_.push_back({SimNowMs() + delayMs, timer_seq_++, std::move(fn)});
  Wake();
}

SimDevice* Simulator::FindDevice(const std::string& name) {
  for (auto& d : devices_)
    if (d->name == name) return d.get();
  return nullptr;
}

void Simulator::Serve() {
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<Connection>> polled;
  std::string message;
  for (;;) {
    int timeout = -1;
    {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      if (!running_) return;
      fds.assign({{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}});
      polled = connections_;
      for (auto& c : polled)
        fds.push_back({c->fd, static_cast<short>((c->writes_failed ? 0 : POLLIN) | (c->state_pending ? POLLOUT : 0)), 0});
      if (!timers_.empty()) {
        uint64_t now = SimNowMs(), due = UINT64_MAX;
        for (auto& t : timers_) due = std::min(due, t.due_ms);
        timeout = due <= now ? 0 : static_cast<int>(std::min<uint64_t>(due - now, 1000));
      }
    }
    int r = poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno != EINTR) return;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!running_) return;
    if (fds[0].revents & POLLIN) {
      uint64_t n;
      (void)!read(wake_fd_, &n, sizeof n);
    }
    if (fds[1].revents & POLLIN) {
      for (;;) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        connections_.push_back(c);
      }
    }
    for (size_t i = 0; i < polled.size(); ++i) {
      const auto& c = polled[i];
      short ev = fds[i + 2].revents;
      if (ev & POLLOUT) {
        SendState(*c);
        ev &= ~POLLOUT;
      }
      if (!ev) continue;
      if (ev & POLLIN) {
        ssize_t size = recv(c->fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (size > 0) {
          message.resize(static_cast<size_t>(size));
          ssize_t n = recv(c->fd, message.data(), message.size(), MSG_DONTWAIT);
          if (n > 0) {
            message.resize(static_cast<size_t>(n));
            OnMessage(c, message);
            continue;
          }
        }
      }
      DropConnection(c);  // end of stream, error or hang-up
    }
    // Timers: run the due ones in the order they were set.
    uint64_t now = SimNowMs();
    std::vector<Timer> due;
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (it->due_ms <= now) {
        due.push_back(std::move(*it));
        it = timers_.erase(it);
      } else {
        ++it;
      }
    }
    std::sort(due.begin(), due.end(),
              [](const Timer& a, const Timer& b) { return a.due_ms != b.due_ms ? a.due_ms < b.due_ms : a.seq < b.seq; });
    for (auto& t : due) t.fn();
  }
}

void Simulator::DropConnection(const std::shared_ptr<Connection>& c) {
  auto it = std::find(connections_.begin(), connections_.end(), c);
  if (it == connections_.end()) return;
  if (c->device) {
    if (c->device->handles.erase(c)) c->device->closes++;
    c->device->joysticks.erase(c);
    c->device = nullptr;
  }
  ::close(c->fd);
  connections_.erase(it);
}

void Simulator::OnMessage(const std::shared_ptr<Connection>& c, const std::string& message) {
  if (c->kind == Connection::Kind::Device) {
    if (!c->device) return;  // unplugged; the client sees the hang-up
    SimDevice& d = *c->device;
    Report frame(message.begin(), message.end());
    d.frames.push_back(frame);
    if (d.frames.size() > kFrameRecordLimit) d.frames.pop_front();
    HandleFrame(*this, d, frame);
    return;
  }
  // Subscribers and controller connections only listen.
  if (c->kind == Connection::Kind::Notify || c->kind == Connection::Kind::Joystick) return;

  std::string error;
  nlohmann::json request = ParseBoundedJson(message, &error);
  if (!request.is_object()) {
    SendJsonNow(c->fd, Fail(request.is_discarded() ? "not a JSON object: " + error : "not a JSON object"));
    DropConnection(c);
    return;
  }
  if (request.contains("cmd")) {
    SendJsonNow(c->fd, ControlLocked(request));
    return;  // the client closes when it has the answer
  }
  try {
    HandleRequest(c, request);
  } catch (const std::exception& e) {
    // A request with a malformed field is refused alone; the world serves on.
    SendJsonNow(c->fd, Fail(e.what()));
    DropConnection(c);
  }
}

void Simulator::HandleRequest(const std::shared_ptr<Connection>& c, const nlohmann::json& request) {
  std::string op = TextField(request, "op");
  if (op == "hid_list") {
    nlohmann::json list = nlohmann::json::array();
    for (auto& d : devices_)
      if (d->plugged && d->hid) list.push_back({{"manufacturer", d->manufacturer}, {"name", d->name}});
    SendJsonNow(c->fd, {{"devices", list}});
  } else if (op == "usb_list") {
    nlohmann::json list = nlohmann::json::array();
    for (auto& d : devices_)
      if (d->plugged && !d->location.empty())
        list.push_back({{"instance_id", d->usb_instance_id}, {"location", d->location}, {"usb_device", d->name}});
    SendJsonNow(c->fd, {{"devices", list}});
  } else if (op == "hid_open") {
    nlohmann::json answer = HidOpen(c, request);
    SendJsonNow(c->fd, answer);
    if (!answer.value("ok", false)) DropConnection(c);
  } else if (op == "notify") {
    c->kind = Connection::Kind::Notify;
    SendJsonNow(c->fd, {{"ok", true}});
  } else if (op == "joy_list") {
    nlohmann::json list = nlohmann::json::array();
    for (auto& d : devices_)
      if (d->plugged && HasController(*d)) list.push_back(ControllerInfo(*d));
    SendJsonNow(c->fd, {{"devices", list}});
  } else if (op == "joy_open") {
    SimDevice* d = FindDevice(TextField(request, "name"));
    // A refused open is answered as one that came just after an unplug.
    const bool refused = d && d->fail_controller_opens != 0;
    if (refused && d->fail_controller_opens > 0) d->fail_controller_opens--;
    if (!d || !d->plugged || !HasController(*d) || refused) {
      SendJsonNow(c->fd, Fail("no such controller"));
      DropConnection(c);
      return;
    }
    c->kind = Connection::Kind::Joystick;
    c->device = d;
    d->joysticks.insert(c);
    SendJsonNow(c->fd, {{"ok", true}, {"info", ControllerInfo(*d)}});
    c->state_pending = true;
    SendState(*c);
  } else {
    SendJsonNow(c->fd, Fail("unknown request"));
    DropConnection(c);
  }
}

nlohmann::json Simulator::HidOpen(const std::shared_ptr<Connection>& c, const nlohmann::json& request) {
  std::string manufacturer = TextField(request, "manufacturer");
  int index = IntField(request, "index", -1);
  std::string name = TextField(request, "name");
  int seen = 0;
  for (auto& d : devices_) {
    if (!d->plugged || !d->hid) continue;
    if (name.empty() ? d->manufacturer != manufacturer || seen++ != index : d->name != name) continue;
    if (d->fail_opens != 0) {
      if (d->fail_opens > 0) d->fail_opens--;
      return Fail("open refused");
    }
    c->kind = Connection::Kind::Device;
    c->device = d.get();
    d->handles.insert(c);
    d->opens++;
    return {{"ok", true},         {"path", d->path},        {"instance_id", d->usb_instance},
            {"usb_device", d->name}, {"vid", d->vid},       {"pid", d->pid},
            {"manufacturer", d->manufacturer}, {"read_length", d->read_length}};
  }
  return Fail("no such device");
}

void Simulator::SendToDevice(SimDevice& device, const Report& report) {
  for (auto& c : device.handles) SendNow(c->fd, report.data(), report.size());
}

void Simulator::PushControllerState(SimDevice& device) {
  for (auto& c : device.joysticks) {
    c->state_pending = true;
    SendState(*c);
  }
}

void Simulator::SendState(Connection& c) {
  if (!c.state_pending || !c.device) return;
  std::string state = ControllerState(*c.device);
  // A full queue keeps the state pending: the serving loop sends the latest one as soon as
  // the client has read, so a slow reader may miss steps but never ends on a stale state.
  if (SendNow(c.fd, state.data(), state.size()) || (errno != EAGAIN && errno != EWOULDBLOCK))
    c.state_pending = false;
}

void Simulator::FailWrites(SimDevice& device) {
  for (auto& c : device.handles) {
    ::shutdown(c->fd, SHUT_RD);
    c->writes_failed = true;
  }
}

void Simulator::Notify(const std::string& event, const SimDevice& d) {
  std::string name = d.path;
  if (d.notify_upper_case)
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  nlohmann::json message = {{"event", event}, {"name", name}};
  int count = event == "arrival" ? std::max(1, d.notifications) : 1;
  for (auto& c : connections_)
    if (c->kind == Connection::Kind::Notify)
      for (int i = 0; i < count; ++i) SendJsonNow(c->fd, message);
}

void Simulator::Plug(SimDevice& d) {
  if (d.plugged) return;
  d.plugged = true;
  OnDevicePlugged(*this, d);
  Notify("arrival", d);
}

void Simulator::Unplug(SimDevice& d) {
  if (!d.plugged) return;
  d.plugged = false;
  // Every open handle sees the device go: its connection is hung up.
  for (auto& c : d.handles) {
    ::shutdown(c->fd, SHUT_RDWR);
    c->device = nullptr;
    d.closes++;
  }
  d.handles.clear();
  for (auto& c : d.joysticks) {
    ::shutdown(c->fd, SHUT_RDWR);
    c->device = nullptr;
  }
  d.joysticks.clear();
  Notify("removal", d);
}

nlohmann::json Simulator::Control(const nlohmann::json& command) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  nlohmann::json answer = ControlLocked(command);
  Wake();  // timers may have been set
  return answer;
}

nlohmann::json Simulator::ControlLocked(const nlohmann::json& command) {
  try {
    std::string cmd = TextField(command, "cmd");
    auto device = [&]() -> SimDevice& {
      const std::string name = TextField(command, "device");
      SimDevice* d = FindDevice(name);
      if (!d) throw std::runtime_error("no device named \"" + name + "\"");
      return *d;
    };
    if (cmd == "plug") {
      if (command.contains("add")) {
        auto d = std::make_unique<SimDevice>(ParseDevice(command["add"]));
        if (FindDevice(d->name)) throw std::runtime_error("a device named \"" + d->name + "\" exists");
        d->plugged = false;
        InitDeviceModel(*this, *d);  // before it joins the world: a bad description adds nothing
        devices_.push_back(std::move(d));
        Plug(*devices_.back());
      } else {
        Plug(device());
      }
      return {{"ok", true}};
    }
    if (cmd == "unplug") {
      Unplug(device());
      return {{"ok", true}};
    }
    if (cmd == "fail_open") {
      (BoolField(command, "controller", false) ? device().fail_controller_opens : device().fail_opens) =
          IntField(command, "count", 1);
      return {{"ok", true}};
    }
    if (cmd == "report") {
      SimDevice& d = device();
      Report bytes = HexField(command, "bytes");
      // A HID device never sends an empty report.
      if (bytes.empty()) throw std::runtime_error("\"bytes\" must hold at least one byte");
      SendToDevice(d, bytes);
      return {{"ok", true}};
    }
    if (cmd == "frames") {
      SimDevice& d = device();
      nlohmann::json frames = nlohmann::json::array();
      for (const auto& f : d.frames) frames.push_back(ToHex(f.data(), f.size()));
      if (BoolField(command, "clear", false)) d.frames.clear();
      return {{"ok", true}, {"frames", frames}};
    }
    if (cmd == "stats") {
      uint64_t opens = 0, closes = 0, live = 0;
      nlohmann::json per = nlohmann::json::object();
      for (auto& d : devices_) {
        opens += d->opens;
        closes += d->closes;
        live += d->handles.size();
        per[d->name] = {{"opens", d->opens}, {"closes", d->closes}, {"live", d->handles.size()}};
      }
      // Bytes of notifications sent that no subscriber has read yet.
      size_t subscribers = 0, unread = 0, controllers = 0;
      for (auto& c : connections_) {
        controllers += c->kind == Connection::Kind::Joystick;
        if (c->kind != Connection::Kind::Notify) continue;
        subscribers++;
        int queued = 0;
        if (ioctl(c->fd, SIOCOUTQ, &queued) == 0 && queued > 0) unread += static_cast<size_t>(queued);
      }
      return {{"ok", true},      {"opens", opens},           {"closes", closes},
              {"live", live},    {"devices", per},           {"subscribers", subscribers},
              {"unread_notifications", unread}, {"controllers", controllers}};
    }
    if (cmd == "list") {
      nlohmann::json list = nlohmann::json::array();
      for (auto& d : devices_)
        list.push_back({{"name", d->name}, {"path", d->path}, {"plugged", d->plugged},
                        {"manufacturer", d->manufacturer}, {"hid", d->hid}, {"controller", HasController(*d)}});
      return {{"ok", true}, {"devices", list}};
    }
    nlohmann::json answer;
    if (HandleDeviceCommand(*this, command, answer)) return answer;
    if (extra_commands_ && extra_commands_(command, answer)) return answer;
    return Fail("unknown command \"" + cmd + "\"");
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace vorn::devsim
