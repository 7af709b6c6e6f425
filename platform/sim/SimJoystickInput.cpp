#include "SimBackends.h"

#include <pthread.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "CodePage.h"
#include "SimLink.h"

namespace vorn::sim {
namespace {

GUID GuidFromJson(const nlohmann::json& j) {
  GUID g{};
  g.Data1 = j.value("data1", 0u);
  g.Data2 = j.value("data2", uint16_t{0});
  g.Data3 = j.value("data3", uint16_t{0});
  if (j.contains("data4"))
    for (size_t i = 0; i < 8 && i < j["data4"].size(); ++i) g.Data4[i] = j["data4"][i].get<uint8_t>();
  return g;
}

// Scales a native axis value to the logical range, as DirectInput does.
int32_t Scale(int32_t v, int32_t nativeMin, int32_t nativeMax, int32_t min, int32_t max) {
  if (nativeMax <= nativeMin) return min;
  double t = static_cast<double>(v - nativeMin) / static_cast<double>(nativeMax - nativeMin);
  t = std::fmin(1.0, std::fmax(0.0, t));
  return static_cast<int32_t>(std::lround(min + t * (static_cast<double>(max) - min)));
}

// The simulator pushes a controller's state at once and after every change, each opened
// controller on a connection of its own, and hangs the connection up when the controller
// goes away. One reader thread keeps the latest state of every opened controller, so that a
// poll reads memory and never waits on the simulator.
class SimPushed {
 public:
  SimPushed(int fd, const DIJOYSTATE2& first) : fd(fd), native_(first) {}
  ~SimPushed() { close(fd); }
  // Takes the next push; false once the connection is gone.
  bool Receive() {
    DIJOYSTATE2 state;
    for (;;) {
      ssize_t n = recv(fd, &state, sizeof state, MSG_DONTWAIT | MSG_TRUNC);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      std::lock_guard<std::mutex> guard(lock_);
      if (n == static_cast<ssize_t>(sizeof state)) native_ = state;
      else if (n <= 0) gone_ = true;  // a hang-up (the simulator never sends an empty message)
      return !gone_;
    }
  }
  bool Latest(DIJOYSTATE2& state) {
    std::lock_guard<std::mutex> guard(lock_);
    if (gone_) return false;
    state = native_;
    return true;
  }
  bool Gone() {
    std::lock_guard<std::mutex> guard(lock_);
    return gone_;
  }

  const int fd;

 private:
  std::mutex lock_;  // guards the fields below
  DIJOYSTATE2 native_;  // the last state pushed, axes in the native range
  bool gone_ = false;
};

// The one reader of every opened controller's connection. It runs while a controller is
// open: the controllers share it, and the last one to go ends it.
class SimPushReader {
 public:
  static std::shared_ptr<SimPushReader> Shared() {
    // Never destroyed: controllers may still be open while the process exits.
    static auto* lock = new std::mutex;
    static auto* current = new std::weak_ptr<SimPushReader>;
    std::lock_guard<std::mutex> guard(*lock);
    std::shared_ptr<SimPushReader> reader = current->lock();
    if (!reader) {
      reader = std::make_shared<SimPushReader>();
      *current = reader;
    }
    return reader;
  }
  SimPushReader() {
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (...) {
      close(wake_fd_);
      throw;
    }
  }
  ~SimPushReader() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    Wake();
    thread_.join();
    close(wake_fd_);
  }
  void Add(SimPushed* pushed) {
    std::lock_guard<std::mutex> guard(lock_);
    list_.push_back(pushed);
    ++version_;
    Wake();
  }
  // Returns once the reader no longer looks at it.
  void Remove(SimPushed* pushed) {
    std::unique_lock<std::mutex> guard(lock_);
    list_.erase(std::remove(list_.begin(), list_.end(), pushed), list_.end());
    const uint64_t version = ++version_;
    Wake();
    taken_.wait(guard, [&] { return taken_version_ >= version; });
  }

 private:
  void Wake() {
    uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
  }
  void Run() {
    pthread_setname_np(pthread_self(), "JoyPushReader");
    std::vector<SimPushed*> polled;
    std::vector<pollfd> fds;
    bool lost = true;
    for (;;) {
      {
        std::unique_lock<std::mutex> guard(lock_);
        if (stop_) return;
        if (lost || taken_version_ != version_) {
          // Polled from here on: what the list holds now, less the connections gone.
          polled.clear();
          fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
          for (SimPushed* p : list_)
            if (!p->Gone()) {
              polled.push_back(p);
              fds.push_back({p->fd, POLLIN, 0});
            }
          taken_version_ = version_;
          guard.unlock();
          taken_.notify_all();
        }
      }
      lost = false;
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;  // EINTR
      if (fds[0].revents & POLLIN) {
        uint64_t count;
        (void)!read(wake_fd_, &count, sizeof count);
      }
      for (size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents && !polled[i - 1]->Receive()) lost = true;
    }
  }

  int wake_fd_ = -1;
  std::thread thread_;
  std::mutex lock_;  // guards the fields below
  std::condition_variable taken_;
  std::vector<SimPushed*> list_;
  uint64_t version_ = 0;        // of list_
  uint64_t taken_version_ = 0;  // the version the reader polls
  bool stop_ = false;
};

class SimJoystickDevice final : public JoystickDevice {
 public:
  SimJoystickDevice(int fd, const nlohmann::json& info, const DIJOYSTATE2& first)
      : info_(info), pushed_(std::make_unique<SimPushed>(fd, first)) {
    native_min_ = info["range"][0].get<int32_t>();
    native_max_ = info["range"][1].get<int32_t>();
    reader_ = SimPushReader::Shared();
    reader_->Add(pushed_.get());
  }
  ~SimJoystickDevice() override {
    reader_->Remove(pushed_.get());
    pushed_.reset();
    reader_.reset();  // the last controller ends the reader
  }

  std::u16string InterfacePath() override { return Utf8ToUtf16(info_.value("path", "")); }
  bool GetCapabilities(JoystickCaps& caps) override {
    caps.axes = info_.value("axes", 0u);
    caps.buttons = info_.value("buttons", 0u);
    caps.povs = info_.value("hats", 0u);
    return true;
  }
  bool SetAxisRange(int32_t min, int32_t max) override {
    min_ = min;
    max_ = max;
    return true;
  }
  bool ObjectUsageAtOffset(uint32_t offset, uint32_t& usage) override {
    if (offset != 24 && offset != 28) return false;
    const auto& usages = info_["slider_usages"];
    size_t i = offset == 24 ? 0 : 1;
    if (i >= usages.size()) return false;
    usage = usages[i].get<uint32_t>();
    return true;
  }
  bool Acquire() override { return true; }
  bool Poll() override { return !pushed_->Gone(); }
  bool GetState(DIJOYSTATE2& state) override {
    DIJOYSTATE2 s;
    if (!pushed_->Latest(s)) return false;
    int32_t* axes[] = {&s.lX, &s.lY, &s.lZ, &s.lRx, &s.lRy, &s.lRz, &s.rglSlider[0], &s.rglSlider[1]};
    for (int32_t* a : axes) *a = Scale(*a, native_min_, native_max_, min_, max_);
    state = s;
    return true;
  }
  void Unacquire() override {}

 private:
  const nlohmann::json info_;
  int32_t native_min_ = 0, native_max_ = 65535;
  int32_t min_ = 0, max_ = 65535;  // set at binding, before the first poll
  std::unique_ptr<SimPushed> pushed_;
  std::shared_ptr<SimPushReader> reader_;
};

class SimJoystickInput final : public JoystickInput {
 public:
  bool EnumDevices(std::vector<JoystickInstance>& out) override {
    out.clear();
    auto answer = sim::Request({{"op", "joy_list"}});
    if (!answer || !answer->contains("devices")) return false;
    names_.clear();
    for (const auto& d : (*answer)["devices"]) {
      JoystickInstance instance;
      instance.instance_guid = GuidFromJson(d["guid"]);
      instance.product_guid.Data1 = d.value("product_data1", 0u);
      instance.product_name = d.value("product", "");
      names_.push_back({instance.instance_guid, d.value("name", "")});
      out.push_back(instance);
    }
    return true;
  }
  std::shared_ptr<JoystickDevice> CreateDevice(const GUID& instance) override {
    std::string name;
    for (auto& [guid, n] : names_)
      if (guid == instance) name = n;
    if (name.empty()) return nullptr;
    int fd = sim::Connect(sim::Folder());
    if (fd < 0) return nullptr;
    // The answer, then the controller's state as it is now.
    std::string text, state;
    nlohmann::json answer;
    if (sim::SendJson(fd, {{"op", "joy_open"}, {"name", name}}) && sim::RecvMessage(fd, text, 2000) == sim::RecvStatus::Ok)
      answer = nlohmann::json::parse(text, nullptr, false);
    if (!answer.is_object() || !answer.value("ok", false) || sim::RecvMessage(fd, state, 2000) != sim::RecvStatus::Ok ||
        state.size() != sizeof(DIJOYSTATE2)) {
      close(fd);
      return nullptr;
    }
    DIJOYSTATE2 first;
    std::memcpy(&first, state.data(), sizeof first);
    try {
      return std::make_shared<SimJoystickDevice>(fd, answer["info"], first);
    } catch (const std::system_error&) {  // no reader to be had (the device closed its connection)
      return nullptr;
    }
  }

 private:
  std::vector<std::pair<GUID, std::string>> names_;
};

}  // namespace

std::unique_ptr<JoystickInput> CreateSimJoystickInput() { return std::make_unique<SimJoystickInput>(); }

}  // namespace vorn::sim
