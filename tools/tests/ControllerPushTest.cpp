// Game-controller states travel from the simulator to the processes that opened the
// controller as pushes; the joystick backend answers polls from what it received.
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "Wait.h"
#include "JoystickInput.h"
#include "SimLink.h"
#include "Simulator.h"

namespace vorn {
namespace {

using Steady = std::chrono::steady_clock;

using vorn::testing::WaitFor;

nlohmann::json Controller(const std::string& name) {
  return {{"name", name}, {"hid", false}, {"instance", "6&" + name + "&0&0000"},
          {"controller", {{"axes", 3}, {"buttons", 4}, {"hats", 1}, {"range", {0, 1000}}}}};
}

class ControllerPushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_.LoadScenario({{"devices", {Controller("left"), Controller("right")}}});
    sim_.Start();
  }
  std::shared_ptr<JoystickDevice> Open(size_t index) {
    std::vector<JoystickInstance> found;
    if (!input_->EnumDevices(found) || found.size() <= index) return nullptr;
    auto device = input_->CreateDevice(found[index].instance_guid);
    if (device) device->SetAxisRange(0, 65535);
    return device;
  }
  nlohmann::json Ctl(const nlohmann::json& command) { return sim_.Control(command); }
  static int32_t X(JoystickDevice& device) {
    DIJOYSTATE2 s{};
    return device.GetState(s) ? s.lX : -1;
  }

  testing::TempSimFolder folder_;
  devsim::Simulator sim_{folder_.path()};
  std::unique_ptr<JoystickInput> input_ = CreateJoystickInput();
};

TEST_F(ControllerPushTest, PollsReadTheLastPushedStateWithoutAskingTheSimulator) {
  Ctl({{"cmd", "axis"}, {"device", "left"}, {"index", 0}, {"value", 250}});
  auto left = Open(0);
  ASSERT_TRUE(left);
  DIJOYSTATE2 s{};
  ASSERT_TRUE(left->GetState(s));  // an opened controller has its state at once
  EXPECT_EQ(s.lX, 16384);
  EXPECT_EQ(s.rgdwPOV[0], 0xFFFFFFFFu);

  Ctl({{"cmd", "axis"}, {"device", "left"}, {"index", 0}, {"value", 1000}});
  Ctl({{"cmd", "button"}, {"device", "left"}, {"index", 2}, {"pressed", true}});
  Ctl({{"cmd", "hat"}, {"device", "left"}, {"index", 0}, {"value", 18000}});
  ASSERT_TRUE(WaitFor([&] { return left->Poll() && left->GetState(s) && s.rgdwPOV[0] == 18000; }));
  EXPECT_EQ(s.lX, 65535);
  EXPECT_EQ(s.rgbButtons[2], 0x80);

  // While the simulator serves nothing, polls still answer at once, with the same state.
  std::lock_guard<std::recursive_mutex> busy(sim_.lock());
  const auto t0 = Steady::now();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(left->Poll());
    ASSERT_EQ(X(*left), 65535);
  }
  EXPECT_LT(Steady::now() - t0, std::chrono::milliseconds(500));
}

TEST_F(ControllerPushTest, ControllerThatWentAwayFailsItsPolls) {
  auto left = Open(0), right = Open(1);
  ASSERT_TRUE(left && right);
  Ctl({{"cmd", "unplug"}, {"device", "left"}});
  ASSERT_TRUE(WaitFor([&] { return !left->Poll(); }));
  DIJOYSTATE2 s{};
  s.lX = 7;
  EXPECT_FALSE(left->GetState(s));
  EXPECT_EQ(s.lX, 7);  // left as it was
  EXPECT_NE(X(*right), -1);
  // A plugged-in-again controller is a new one: the old object stays gone.
  Ctl({{"cmd", "plug"}, {"device", "left"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(left->Poll());

  sim_.Stop();  // the simulator ending takes every controller with it
  EXPECT_TRUE(WaitFor([&] { return !right->Poll(); }));
  EXPECT_EQ(X(*right), -1);
}

// Every way an open fails says why in errno, as an open of a device node does, for the
// caller's message.
TEST_F(ControllerPushTest, FailedOpenSetsErrno) {
  struct Case {
    const char* name;
    std::function<void()> before;  // between the listing and the open
    std::function<GUID(const GUID& listed)> guid;
    int error;
  };
  const GUID unknown{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  std::unique_lock<std::recursive_mutex> busy(sim_.lock(), std::defer_lock);
  const Case cases[] = {
      {"a controller the listing did not give", [] {}, [&](const GUID&) { return unknown; }, ENODEV},
      {"unplugged after the listing", [&] { Ctl({{"cmd", "unplug"}, {"device", "left"}}); }, nullptr, ENODEV},
      {"its open refused", [&] { Ctl({{"cmd", "fail_open"}, {"device", "right"}, {"count", 1}, {"controller", true}}); },
       nullptr, ENODEV},
      {"a simulator that does not answer", [&] { busy.lock(); }, nullptr, ETIMEDOUT},
      {"no simulator serving", [&] { sim_.Stop(); }, nullptr, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<JoystickInstance> found;
    ASSERT_TRUE(input_->EnumDevices(found));
    ASSERT_FALSE(found.empty());
    const GUID listed = found.front().instance_guid;
    c.before();
    errno = 0;
    EXPECT_FALSE(input_->CreateDevice(c.guid ? c.guid(listed) : listed));
    EXPECT_EQ(errno, c.error) << std::strerror(errno);
    if (busy.owns_lock()) busy.unlock();
  }
}

// A client that does not read for a while misses steps, but the last state reaches it.
TEST_F(ControllerPushTest, ClientThatFellBehindStillGetsTheLatestState) {
  int fd = sim::Connect(folder_.path());
  ASSERT_GE(fd, 0);
  std::string message;
  ASSERT_TRUE(sim::SendJson(fd, {{"op", "joy_open"}, {"name", "right"}}));
  ASSERT_EQ(sim::RecvMessage(fd, message, 2000), sim::RecvStatus::Ok);
  ASSERT_TRUE(nlohmann::json::parse(message).value("ok", false)) << message;
  ASSERT_EQ(sim::RecvMessage(fd, message, 2000), sim::RecvStatus::Ok);  // the state at the open
  ASSERT_EQ(message.size(), sizeof(DIJOYSTATE2));
  // Far more changes than the connection queues.
  for (int value = 1; value <= 1000; ++value) Ctl({{"cmd", "axis"}, {"device", "right"}, {"index", 0}, {"value", value}});
  int32_t last = 0;
  while (last != 1000 && sim::RecvMessage(fd, message, 2000) == sim::RecvStatus::Ok) {
    ASSERT_EQ(message.size(), sizeof(DIJOYSTATE2));
    DIJOYSTATE2 s;
    std::memcpy(&s, message.data(), sizeof s);
    EXPECT_GT(s.lX, last);  // in order
    last = s.lX;
  }
  EXPECT_EQ(last, 1000);
  close(fd);
}

}  // namespace
}  // namespace vorn
