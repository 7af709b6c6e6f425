#include "SimBackends.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "BoundedJson.h"
#include "CodePage.h"
#include "SimLink.h"
#include "UniqueFd.h"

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
// goes away. The connection is the controller's ready handle: the input thread polls it with
// the others and Poll takes in what it holds, so that GetState reads memory and nothing ever
// waits on the simulator.
class SimJoystickDevice final : public JoystickDevice {
 public:
  SimJoystickDevice(UniqueFd fd, const nlohmann::json& info, const DIJOYSTATE2& first)
      : fd_(std::move(fd)), info_(info), native_(first) {
    native_min_ = info["range"][0].get<int32_t>();
    native_max_ = info["range"][1].get<int32_t>();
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
    if (offset != kFirstSliderOffset && offset != kSecondSliderOffset) return false;
    const auto& usages = info_["slider_usages"];
    size_t i = offset == kFirstSliderOffset ? 0 : 1;
    if (i >= usages.size()) return false;
    usage = usages[i].get<uint32_t>();
    return true;
  }
  bool Acquire() override { return true; }
  bool Poll() override {
    // The pushes queued now, the latest winning; a bounded number, so that a controller that
    // keeps changing holds up no other. The simulator never sends an empty message: a
    // zero-length read is the hang-up.
    for (int taken = 0; !gone_ && taken < kMostPerPoll;) {
      DIJOYSTATE2 pushed;
      const ssize_t n = recv(fd_.get(), &pushed, sizeof pushed, MSG_DONTWAIT | MSG_TRUNC);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) gone_ = true;
      else if (n == static_cast<ssize_t>(sizeof pushed)) native_ = pushed;
      ++taken;
    }
    return !gone_;
  }
  int ReadyHandle() override { return fd_.get(); }
  bool GetState(DIJOYSTATE2& state) override {
    if (gone_) return false;
    DIJOYSTATE2 s = native_;
    int32_t* axes[] = {&s.lX, &s.lY, &s.lZ, &s.lRx, &s.lRy, &s.lRz, &s.rglSlider[0], &s.rglSlider[1]};
    for (int32_t* a : axes) *a = Scale(*a, native_min_, native_max_, min_, max_);
    state = s;
    return true;
  }
  void Unacquire() override {}

 private:
  static constexpr int kMostPerPoll = 64;

  const UniqueFd fd_;
  const nlohmann::json info_;
  DIJOYSTATE2 native_;  // the last state pushed, axes in the native range
  bool gone_ = false;
  int32_t native_min_ = 0, native_max_ = 65535;
  int32_t min_ = 0, max_ = 65535;  // set at binding, before the first poll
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
  // On failure errno says why, as an open's does: ENODEV for a controller the simulator has
  // not (or no longer), the connection's own error when it cannot be reached or fails,
  // ETIMEDOUT when it does not answer, EPROTO for an answer it does not understand.
  std::shared_ptr<JoystickDevice> CreateDevice(const GUID& instance) override {
    std::string name;
    for (auto& [guid, n] : names_)
      if (guid == instance) name = n;
    if (name.empty()) return Failed(ENODEV);
    UniqueFd fd(sim::Connect(sim::Folder()));
    if (!fd) return Failed(errno);
    errno = 0;
    if (!sim::SendJson(fd.get(), {{"op", "joy_open"}, {"name", name}})) return Failed(errno != 0 ? errno : EPIPE);
    // The answer, then the controller's state as it is now.
    std::string text, state;
    if (int error = Receive(fd.get(), text)) return Failed(error);
    nlohmann::json answer = ParseBoundedJson(text);
    if (!answer.is_object()) return Failed(EPROTO);
    if (!answer.value("ok", false)) return Failed(ENODEV);  // not there (unplugged meanwhile)
    if (int error = Receive(fd.get(), state)) return Failed(error);
    if (state.size() != sizeof(DIJOYSTATE2)) return Failed(EPROTO);
    DIJOYSTATE2 first;
    std::memcpy(&first, state.data(), sizeof first);
    return std::make_shared<SimJoystickDevice>(std::move(fd), answer["info"], first);
  }

 private:
  // One message of the open, or the errno of its failure (0: received).
  static int Receive(int fd, std::string& message) {
    errno = 0;
    switch (sim::RecvMessage(fd, message, 2000)) {
      case sim::RecvStatus::Ok: return 0;
      case sim::RecvStatus::TimedOut: return ETIMEDOUT;
      case sim::RecvStatus::Closed: return ECONNRESET;
      default: return errno != 0 ? errno : EIO;
    }
  }
  // The connection closes as the caller returns, keeping this errno.
  static std::shared_ptr<JoystickDevice> Failed(int error) {
    errno = error;
    return nullptr;
  }

  std::vector<std::pair<GUID, std::string>> names_;
};

}  // namespace

std::unique_ptr<JoystickInput> CreateSimJoystickInput() { return std::make_unique<SimJoystickInput>(); }

}  // namespace vorn::sim
