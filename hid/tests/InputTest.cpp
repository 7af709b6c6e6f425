#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "CodePage.h"
#include "SimFixture.h"

namespace vorn::testing {
namespace {

class InputTest : public SimTest {
 protected:
  void SetUp() override {
    if (LinuxBackend()) GTEST_SKIP() << "the simulator's DirectInput controllers; controllers on event nodes are EvdevInputTest's";
  }
  struct Latest {
    std::mutex lock;
    std::map<std::string, DIJOYSTATE2> state;
    std::map<std::string, int> calls;
  };
  void Listen() {
    hid().CB_InputData([this](const std::string& path, const DIJOYSTATE2& s) {
      std::lock_guard<std::mutex> g(latest_.lock);
      latest_.state[path] = s;
      latest_.calls[path]++;
    });
  }
  DIJOYSTATE2 StateOf(const std::string& path) {
    std::lock_guard<std::mutex> g(latest_.lock);
    return latest_.state[path];
  }
  int CallsOf(const std::string& path) {
    std::lock_guard<std::mutex> g(latest_.lock);
    return latest_.calls[path];
  }
  Latest latest_;
};

nlohmann::json Pedals(bool plugged = true) {
  return {{"name", "pedals"},   {"manufacturer", "Other Maker"}, {"vid", 0x0F0E},
          {"pid", 7},           {"interface", -1},               {"instance", "6&1&0&0000"},
          {"hid", false},       {"plugged", plugged},            {"product", "Rudder Pedals"},
          {"controller", {{"axes", 3}, {"buttons", 2}, {"hats", 1}, {"range", {0, 1023}}, {"slider_usages", {0x37, 0x36}}}}};
}

nlohmann::json Pad(const std::string& name, int pid, bool plugged = true) {
  return {{"name", name},      {"manufacturer", "Other Maker"}, {"vid", 0x0F0E},       {"pid", pid},
          {"interface", -1},   {"instance", "6&" + std::to_string(pid) + "&0&0000"}, {"hid", false},
          {"plugged", plugged}, {"controller", {{"axes", 2}}}};
}

TEST_F(InputTest, StatesAreScaledWithPovInHundredthsAndDialSwapped) {
  StartSim({{"devices", {Pedals(), MakerDevice("stick", 0x101, {{"controller", {{"axes", 2}, {"buttons", 29}}}})}}});
  ASSERT_EQ(hid().OpenDevices(), 0);
  Listen();
  const std::string pedals = PathOf("pedals"), stick = PathOf("stick");
  EventLog log;
  log.Attach(&hid());
  HwDeviceMap devices = log.Since(0)[0].devices;
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices.at(pedals).handle, 0);
  EXPECT_EQ(devices.at(pedals).product_name, "Rudder Pedals");
  EXPECT_EQ(devices.at(pedals).vid, 0x0F0Eu);
  EXPECT_EQ(devices.at(pedals).pid, 7u);
  EXPECT_EQ(devices.at(pedals).axis_number, 3u);
  EXPECT_EQ(devices.at(pedals).cap_number, 1u);
  EXPECT_EQ(devices.at(pedals).str_guid_instance.size(), 36u);
  EXPECT_NE(devices.at(stick).handle, 0);  // one record carries both kinds of field
  EXPECT_EQ(devices.at(stick).button_number, 29u);

  struct Move {
    const char* cmd;
    int index, value;
  };
  for (Move m : {Move{"axis", 0, 1023}, Move{"axis", 1, 0}, Move{"axis", 2, 512}, Move{"axis", 6, 100},
                 Move{"axis", 7, 1000}, Move{"hat", 0, 9000}, Move{"button", 1, 1}})
    Ctl({{"cmd", m.cmd}, {"device", "pedals"}, {"index", m.index}, {"value", m.value}, {"pressed", m.value != 0}});
  // A poll may fall between two moves: wait for the state that is checked, not for one move.
  ASSERT_TRUE(WaitFor([&] {
    DIJOYSTATE2 s = StateOf(pedals);
    return s.lX == 65535 && s.lY == 0 && s.lZ == 32800 && s.rglSlider[0] == 64062 && s.rglSlider[1] == 6406 &&
           s.rgdwPOV[0] == 9000 && s.rgbButtons[1] == 0x80;
  }));
  DIJOYSTATE2 s = StateOf(pedals);
  EXPECT_EQ(s.lX, 65535);
  EXPECT_EQ(s.lY, 0);
  EXPECT_EQ(s.lZ, 32800);  // 512 of 0..1023
  // The first slider object is a dial, so the two sliders come swapped.
  EXPECT_EQ(s.rglSlider[0], 64062);
  EXPECT_EQ(s.rglSlider[1], 6406);
  EXPECT_EQ(s.rgdwPOV[0], 9000u);
  EXPECT_EQ(s.rgdwPOV[1], 0xFFFFFFFFu);
  EXPECT_EQ(s.rgbButtons[1], 0x80);
  Ctl({{"cmd", "hat"}, {"device", "pedals"}, {"index", 0}, {"value", -1}});
  ASSERT_TRUE(WaitFor([&] { return StateOf(pedals).rgdwPOV[0] == 0xFFFFFFFFu; }));

  // A state is delivered every cycle, changed or not.
  int before = CallsOf(stick);
  EXPECT_TRUE(WaitFor([&] { return CallsOf(stick) - before > 5; }));
  EXPECT_EQ(StateOf(stick).rglSlider[0], 0);  // no dial: nothing swapped
}

TEST_F(InputTest, AnotherMakersControllerGivesDeviceChangesOnly) {
  StartSim({{"devices", {Pedals(false), MakerDevice("stick", 0x101)}}});
  // The heartbeat would restart the part-less stick after a second of the library's clock.
  SetManualClock(1000);
  ASSERT_EQ(hid().OpenDevices(), 0);
  Listen();
  EventLog log;
  log.Attach(&hid());
  const std::string pedals = PathOf("pedals");
  size_t mark = log.Size();
  Ctl({{"cmd", "plug"}, {"device", "pedals"}});
  ASSERT_TRUE(WaitFor([&] {
    auto e = log.Since(mark);
    return !e.empty() && e.back().devices.count(pedals);
  }));
  ASSERT_TRUE(WaitFor([&] { return CallsOf(pedals) > 0; }));
  SleepMs(100);
  EXPECT_EQ(log.Kinds(mark), "d");
  mark = log.Size();
  Ctl({{"cmd", "unplug"}, {"device", "pedals"}});
  ASSERT_TRUE(WaitFor([&] { return log.Size() > mark; }));
  SleepMs(150);
  EXPECT_EQ(log.Kinds(mark), "d");
  EXPECT_EQ(log.Since(mark)[0].devices.count(pedals), 0u);
  // Its input thread ended with its record.
  int calls = CallsOf(pedals);
  SleepMs(50);
  EXPECT_EQ(CallsOf(pedals), calls);
}

TEST_F(InputTest, AControllerThatCannotBeOpenedIsReportedWithWhy) {
  StartSim({{"devices", {Pad("gone", 1), Pad("here", 2)}}});
  Ctl({{"cmd", "fail_open"}, {"device", "gone"}, {"count", 1}, {"controller", true}});
  ASSERT_EQ(hid().OpenDevices(), 0);
  EXPECT_EQ(hid().GetLastError(), Utf8ToAnsi(hid_text::kInputDeviceCreateFailed + std::to_string(ENODEV)));
  EventLog log;
  log.Attach(&hid());
  HwDeviceMap devices = log.Since(0)[0].devices;
  EXPECT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices.count(PathOf("here")), 1u);
}

// The simulator serving the folder stops and a new one serves it: every controller's
// connection ends, the notifier is made again and the devices are looked for afresh, under
// the same paths and GUIDs. The dead bindings are let go of and the controllers found again
// are read, whether the input thread saw the hang-ups first or the scan did.
TEST_F(InputTest, ControllersAreReadAgainOnceANewSimulatorServesTheFolder) {
  const nlohmann::json scenario = {
      {"devices", {Pedals(), MakerDevice("stick", 0x101, {{"controller", {{"axes", 2}, {"range", {0, 1023}}}}, {"ignore_restart", true}})}}};
  StartSim(scenario);
  ASSERT_EQ(hid().OpenDevices(), 0);
  const std::string pedals = PathOf("pedals"), stick = PathOf("stick");
  InputStall stall;
  EventLog log;
  log.Attach(&hid());
  hid().CB_InputData([&](const std::string& path, const DIJOYSTATE2& s) {
    {
      std::lock_guard<std::mutex> g(latest_.lock);
      latest_.state[path] = s;
      latest_.calls[path]++;
    }
    stall.Pass();
  });
  auto bound = [&](const std::string& path) { return BoundController(hid(), path); };
  auto serveAnew = [&] {
    sim_.reset();
    sim_ = std::make_unique<devsim::Simulator>(folder_.string());
    sim_->LoadScenario(scenario);
    sim_->Start();
  };
  // Moves both controllers on the simulator serving now and waits for the states.
  auto readAgain = [&](int value) {
    Ctl({{"cmd", "axis"}, {"device", "pedals"}, {"index", 0}, {"value", value}});
    Ctl({{"cmd", "axis"}, {"device", "stick"}, {"index", 0}, {"value", value}});
    return WaitFor([&] { return StateOf(pedals).lX == 65535 * value / 1023 && StateOf(stick).lX == 65535 * value / 1023; },
                   5000);
  };
  ASSERT_TRUE(readAgain(1023));

  {
    SCOPED_TRACE("the scan finds the hung-up bindings while the input thread is held up");
    auto oldPedals = bound(pedals), oldStick = bound(stick);
    ASSERT_TRUE(oldPedals && oldStick);
    ASSERT_TRUE(stall.Engage());
    sim_->Stop();
    serveAnew();
    const bool rebound = WaitFor([&] {
      auto p = bound(pedals), s = bound(stick);
      return p && s && p != oldPedals && s != oldStick;
    }, 5000);
    stall.Release();
    ASSERT_TRUE(rebound);
    ASSERT_TRUE(readAgain(0));
  }
  {
    SCOPED_TRACE("the input thread lets the dead controllers go before the scan");
    const size_t mark = log.Size();
    sim_->Stop();
    // The pedals' record goes (the stick's stays with its HID side); their last state is no
    // longer delivered as current.
    ASSERT_TRUE(WaitFor([&] {
      for (auto& e : log.Since(mark))
        if (e.kind == 'd' && !e.devices.count(pedals)) return true;
      return false;
    }, 5000));
    // The stick may be let go of a cycle later than the pedals.
    EXPECT_TRUE(WaitFor([&] { return !bound(stick); }, 5000));
    const int calls = CallsOf(pedals);
    SleepMs(50);
    EXPECT_EQ(CallsOf(pedals), calls);
    serveAnew();
    ASSERT_TRUE(readAgain(1023));
  }
}

// Whether the callbacks of `paths`, taken alone, come one cycle after another: each of them
// once per cycle, always in the same order.
bool InCycles(const std::vector<std::string>& calls, const std::vector<std::string>& paths) {
  std::vector<std::string> seen;
  for (const auto& path : calls)
    if (std::find(paths.begin(), paths.end(), path) != paths.end()) seen.push_back(path);
  if (seen.size() < 3 * paths.size()) return false;
  for (size_t i = 0; i + paths.size() <= seen.size(); ++i) {
    std::set<std::string> window(seen.begin() + static_cast<long>(i), seen.begin() + static_cast<long>(i + paths.size()));
    if (window.size() != paths.size()) return false;
  }
  return true;
}

TEST_F(InputTest, OneThreadReadsTheControllersInTheOrderTheyWereBound) {
  StartSim({{"devices", {Pad("a", 1), Pad("b", 2), Pad("c", 3), Pad("late", 4, false)}}});
  ASSERT_EQ(hid().OpenDevices(), 0);
  const std::string a = PathOf("a"), b = PathOf("b"), c = PathOf("c"), late = PathOf("late");
  std::mutex lock;
  std::vector<std::string> calls;
  CallbackGuard guard;
  hid().CB_InputData([&](const std::string& path, const DIJOYSTATE2&) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(path);
  });
  // The calls from now until `until` holds of them.
  auto record = [&](const std::function<bool(const std::vector<std::string>&)>& until) {
    {
      std::lock_guard<std::mutex> g(lock);
      calls.clear();
    }
    std::vector<std::string> got;
    EXPECT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> g(lock);
      got = calls;
      return until(got);
    }, 10000));
    return got;
  };
  auto count = [](const std::vector<std::string>& calls, const std::string& path) {
    return std::count(calls.begin(), calls.end(), path);
  };
  // One cycle as it comes, starting at `first`.
  auto cycle = [&](const std::string& first, size_t controllers) {
    auto got = record([&](const auto& v) { return count(v, first) > 3; });
    auto start = std::find(got.begin(), got.end(), first);
    return std::vector<std::string>(start, start + static_cast<long>(std::min<size_t>(controllers, got.end() - start)));
  };
  using Paths = std::vector<std::string>;
  EXPECT_EQ(cycle(a, 3), (Paths{a, b, c}));
  EXPECT_EQ(hid().running_input_threads.load(), 1);

  // A controller plugged while open joins the end of the cycle; the others' cycles go on
  // as they were, and so they do when one leaves.
  struct Step {
    const char* cmd;
    const char* device;
    Paths steady, after;
  };
  for (const Step& step : {Step{"plug", "late", {a, b, c}, {a, b, c, late}}, Step{"unplug", "b", {a, c, late}, {a, c, late}},
                           Step{"plug", "b", {a, c, late}, {a, c, late, b}}}) {
    SCOPED_TRACE(std::string(step.cmd) + " " + step.device);
    const std::string moved = PathOf(step.device);
    bool sent = false;
    auto got = record([&](const auto& v) {
      if (!sent) {
        if (count(v, step.steady[0]) < 5) return false;
        Ctl({{"cmd", step.cmd}, {"device", step.device}});
        sent = true;
        return false;
      }
      // Joined and read for a while, or left a while ago.
      auto last = std::find(v.rbegin(), v.rend(), moved);
      return std::string(step.cmd) == "plug" ? count(v, moved) > 5 : last - v.rbegin() > 50;
    });
    EXPECT_TRUE(InCycles(got, step.steady));
    EXPECT_EQ(cycle(a, step.after.size()), step.after);
    EXPECT_EQ(hid().running_input_threads.load(), 1);
  }
  hid().CloseDevices();
  EXPECT_EQ(hid().running_input_threads.load(), 0);
  // The controllers' connections end with the reading.
  EXPECT_TRUE(WaitFor([&] { return Ctl({{"cmd", "stats"}})["controllers"] == 0; }));
}

TEST_F(InputTest, CloseFromInsideTheInputCallbackEndsTheInputThread) {
  StartSim({{"devices", {Pad("a", 1), Pad("b", 2)}}});
  ASSERT_EQ(hid().OpenDevices(), 0);
  std::atomic<bool> closed{false};
  CallbackGuard guard;
  hid().CB_InputData([&](const std::string&, const DIJOYSTATE2&) {
    if (!closed.exchange(true)) hid().CloseDevices();
  });
  ASSERT_TRUE(WaitFor([&] { return closed.load(); }));
  // It ends by itself once the callback returned: the close could not wait for it.
  EXPECT_TRUE(WaitFor([&] { return hid().running_input_threads.load() == 0; }));
  ASSERT_EQ(hid().OpenDevices(), 0);
  Listen();
  const std::string a = PathOf("a"), b = PathOf("b");
  ASSERT_TRUE(WaitFor([&] { return CallsOf(a) > 10 && CallsOf(b) > 10; }));
  EXPECT_EQ(hid().running_input_threads.load(), 1);
  hid().CloseDevices();
  EXPECT_EQ(hid().running_input_threads.load(), 0);
}

}  // namespace
}  // namespace vorn::testing
