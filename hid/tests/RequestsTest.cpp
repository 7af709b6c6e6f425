#include <gtest/gtest.h>

#include <future>

#include "CodePage.h"
#include "SimFixture.h"
#include "Texts.h"

namespace vorn::testing {
namespace {

const std::string kSerialA = "112233445566778899AABBCC";  // part 0xBE01
const std::string kSerialB = "2233445566778899AABBCCDD";  // part 0xBE10

nlohmann::json Scenario() {
  nlohmann::json partA = {{"type", 0xBE01},
                          {"serial", kSerialA},
                          {"flash", {{"0x160", "01020304"}}},
                          {"params", {{"0x10", "01020304"}, {"0x14", "0000803f"}}},
                          {"read_only_params", {"0x14"}}};
  nlohmann::json partB = {{"type", 0xBE10}, {"serial", kSerialB}};
  // Every device has a part: the heartbeat restarts one without parts once the clock has
  // moved a second, and the tests move it past their time-outs.
  auto onePart = [](uint32_t type, const char* serial) {
    return nlohmann::json{{"parts", {{{"type", type}, {"serial", serial}}}}};
  };
  return {{"devices",
           {MakerDevice("stick", 0x101, {{"parts", {partA, partB}}}),
            MakerDevice("throttle", 0x102, onePart(0xBE30, "445566778899AABBCCDDEEFF")),
            MakerDevice("rudder", 0x103, onePart(0xBE40, "5566778899AABBCCDDEEFF00"))}}};
}

class RequestsTest : public SimTest {
 public:
  void SetUp() override {
    StartSim(Scenario());
    SetManualClock(5000);  // time-outs move only when a test says so
    ASSERT_EQ(hid().OpenDevices(), 0);
    log_.Attach(&hid());
    ASSERT_TRUE(log_.WaitForParts(PathOf("stick"), 2));
    ASSERT_TRUE(WaitFor([&] {
      auto e = log_.Since(0);
      return !e.empty() && e.back().kind == 'p' && e.back().parts.size() == 3;
    }));
    Ctl({{"cmd", "frames"}, {"device", "stick"}, {"clear", true}});
  }
  void TearDown() override {
    SetAnsiCodePage(CodePage::Utf8);
    SimTest::TearDown();
  }
  // Frames a device received since the last call, heartbeat alive queries left out; waits
  // until at least `expected` have arrived (writes reach the simulator asynchronously).
  std::vector<std::string> Frames(size_t expected = 0, const char* device = "stick") {
    std::vector<std::string> out;
    WaitFor([&] {
      nlohmann::json answer = Ctl({{"cmd", "frames"}, {"device", device}, {"clear", true}});
      for (auto& f : answer["frames"]) {
        std::string hex = f;
        if (hex.substr(0, 14) != "02010000000100") out.push_back(hex);
      }
      return out.size() >= expected;
    });
    return out;
  }
  // Runs a waiting request whose answer will not come, moving the clock past its time-out
  // until it gives up (the request notes its start time at some point after sending).
  int RunPastTimeout(const std::function<int()>& request, uint32_t advanceMs = 2001) {
    auto result = std::async(std::launch::async, request);
    for (int i = 0; i < 200; ++i) {
      if (result.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) break;
      AdvanceManualClock(advanceMs);
    }
    return result.get();
  }
  nlohmann::json Fault(const nlohmann::json& f) {
    nlohmann::json c = f;
    c["cmd"] = "fault";
    c["device"] = "stick";
    if (!c.contains("part")) c["part"] = 0xBE01;
    return Ctl(c);
  }

  EventLog log_;
};

TEST_F(RequestsTest, SuccessfulRequestsSendGoldenFrames) {
  uint8_t data[4] = {};
  EXPECT_EQ(hid().ReadFlash(kSerialA, 0x160, data), 0);
  EXPECT_EQ(devsim::ToHex(data, 4), "01020304");
  EXPECT_EQ(hid().WriteFlash(kSerialA, 0x160, 0x0A0B0C0D), 0);
  uint8_t param[4] = {9, 8, 7, 6};
  EXPECT_EQ(hid().DeviceWriteParam(kSerialA, 0x10, param), 0);
  EXPECT_EQ(devsim::ToHex(param, 4), "09080706");  // what the part reports back
  EXPECT_EQ(hid().DeviceReadParam(kSerialA, 0x10, data), 0);
  EXPECT_EQ(devsim::ToHex(data, 4), "09080706");
  EXPECT_EQ(hid().DeviceSaveParam(kSerialA), 0);
  EXPECT_EQ(hid().SetUseCount(kSerialB, 77), 0);
  int count = 0;
  EXPECT_EQ(hid().RequestUseCount(kSerialB, count), 0);
  EXPECT_EQ(count, 77);
  int16_t a = 0, b = 0, c = 0, value = 0, precision = 0;
  EXPECT_EQ(hid().RequestAxisRawData(kSerialA, 2, a, b, c), 0);
  EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({201, 202, 203}));
  EXPECT_EQ(hid().RequestAxisData(kSerialA, 1, value, precision), 0);
  EXPECT_EQ(value, 1007);
  EXPECT_EQ(precision, 12);
  uint8_t echo[3] = {0xAA, 0xBB, 0xCC};
  EXPECT_EQ(hid().SendPassThrough(kSerialA, echo, 3), 0);
  EXPECT_EQ(devsim::ToHex(echo, 3), "aabbcc");
  EXPECT_EQ(hid().SetLcdState(kSerialA, 3, -2), 0);
  EXPECT_EQ(hid().SetLedStateBySerialNumber(kSerialB, 4, 1), 0);
  EXPECT_EQ(hid().StartCalibrationBySerialNumber(kSerialA, 1), 0);
  EXPECT_EQ(hid().SetLedState(PathOf("stick"), 5, 2), 0);
  EXPECT_EQ(hid().StopUpdate(kSerialA), 0);

  EXPECT_EQ(Frames(15), (std::vector<std::string>{
                          "0201be0000040560010000000000",  // read flash, address as 32 bits
                          "0201be000008066001000d0c0b0a",
                          "0201be0000085610000009080706",
                          "0201be0000045510000000000000",
                          "0201be0000045700000000000000",
                          "0210be000005434d000000000000",
                          "0210be0000014400000000000000",
                          "0201be0000024502000000000000",
                          "0201be0000024601000000000000",
                          "0201be00000407aabbcc00000000",
                          "0201be0000064c03feffffff0000",
                          "0210be0000034904010000000000",
                          "0201be0000024701000000000000",
                          "0201000000034905020000000000",
                          "0201000000012400000000000000",
                      }));
  auto part = Ctl({{"cmd", "part"}, {"device", "stick"}, {"part", 0xBE01}})["part"];
  EXPECT_EQ(part["flash"][std::to_string(0x160)], 0x0D);
  EXPECT_EQ(part["lcd"]["3"], -2);
}

TEST_F(RequestsTest, FailuresGiveTheirResultsAndTexts) {
  using namespace hid_text;
  struct Case {
    const char* name;
    std::function<void(RequestsTest&)> setup;
    std::function<int()> request;
    int result;
    const char* text;
    bool timesOut = false;
  };
  uint8_t data[4] = {1, 2, 3, 4};
  int16_t a, b, c;
  auto readFlash = [&] { return hid().ReadFlash(kSerialA, 0x160, data); };
  const Case cases[] = {
      {"not found", nullptr, [&] { return hid().ReadFlash("nope", 0x160, data); }, -1, kReadFlash.not_found},
      {"flash error", [](RequestsTest& t) { t.Fault({{"command", 5}, {"kind", "refuse"}, {"value", 0xFFFFFD}}); },
       readFlash, 1, kReadFlashError},
      {"wrong echo", [](RequestsTest& t) { t.Fault({{"command", 5}, {"kind", "wrong_address"}}); }, readFlash, -1,
       kReadFlashBadData},
      {"lost answer", [](RequestsTest& t) { t.Fault({{"command", 5}, {"kind", "lose"}}); }, readFlash, -1,
       kReadFlash.timeout, true},
      {"address beyond 24 bits", nullptr, [&] { return hid().ReadFlash(kSerialA, 0x1000160, data); }, -1,
       kReadFlashBadData},
      {"write flash error", [](RequestsTest& t) { t.Fault({{"command", 6}, {"kind", "refuse"}, {"value", 0xFFFFFD}}); },
       [&] { return hid().WriteFlash(kSerialA, 0x160, 1); }, 1, kWriteFlashError},
      {"invalid parameter", nullptr, [&] { return hid().DeviceReadParam(kSerialA, 0x99, data); }, 1, kReadParamInvalid},
      {"read-only parameter", nullptr, [&] { return hid().DeviceWriteParam(kSerialA, 0x14, data); }, 1,
       kWriteParamReadOnly},
      {"invalid parameter write", nullptr, [&] { return hid().DeviceWriteParam(kSerialA, 0x98, data); }, 1,
       kWriteParamInvalid},
      {"parameter echo", [](RequestsTest& t) { t.Fault({{"command", 86}, {"kind", "wrong_address"}}); },
       [&] { return hid().DeviceWriteParam(kSerialA, 0x10, data); }, -1, kWriteParamBadData},
      {"save failed", [](RequestsTest& t) { t.Fault({{"command", 87}, {"kind", "result"}, {"value", 0}}); },
       [&] { return hid().DeviceSaveParam(kSerialA); }, 1, kSaveParamFailed},
      {"save odd", [](RequestsTest& t) { t.Fault({{"command", 87}, {"kind", "result"}, {"value", 2}}); },
       [&] { return hid().DeviceSaveParam(kSerialA); }, -1, kSaveParamOdd},
      {"axis 255 unanswered", [](RequestsTest& t) { t.Fault({{"command", 69}, {"kind", "lose"}}); },
       [&] { return hid().RequestAxisRawData(kSerialA, 255, a, b, c); }, -1, kAxisRawData.timeout, true},
      {"pass-through too long", nullptr, [&] { return hid().SendPassThrough(kSerialA, data, 8); }, -1,
       kPassThrough.send_failed},
      {"use count lost", [](RequestsTest& t) { t.Fault({{"part", 0xBE10}, {"command", 68}, {"kind", "lose"}}); },
       [&] {
         int n;
         return hid().RequestUseCount(kSerialB, n);
       },
       -1, kRequestUseCount.timeout, true},
      {"led not found", nullptr, [&] { return hid().SetLedStateBySerialNumber("nope", 1, 1); }, -1, kLedState.not_found},
  };
  for (CodePage cp : {CodePage::Utf8, CodePage::Gbk}) {
    SetAnsiCodePage(cp);
    for (const Case& k : cases) {
      Ctl({{"cmd", "clear_faults"}, {"device", "stick"}, {"part", 0xBE01}});
      Ctl({{"cmd", "clear_faults"}, {"device", "stick"}, {"part", 0xBE10}});
      if (k.setup) k.setup(*this);
      Frames();
      int result = k.timesOut ? RunPastTimeout(k.request) : k.request();
      EXPECT_EQ(result, k.result) << k.name;
      EXPECT_EQ(hid().GetLastError(), Utf8ToAnsi(k.text)) << k.name;
    }
    if (cp == CodePage::Gbk) {
      EXPECT_NE(Utf8ToAnsi(kReadFlash.timeout), std::string(kReadFlash.timeout));
    }
  }
  // Nothing was sent for the pass-through that was too long.
  SetAnsiCodePage(CodePage::Utf8);
  Frames();
  EXPECT_EQ(hid().SendPassThrough(kSerialA, data, 8), -1);
  EXPECT_TRUE(Frames().empty());
}

TEST_F(RequestsTest, PassThroughWithoutEchoReadsZeros) {
  Fault({{"command", 7}, {"kind", "lose"}});
  uint8_t data[3] = {7, 7, 7};
  EXPECT_EQ(RunPastTimeout([&] { return hid().SendPassThrough(kSerialA, data, 3); }, 201), -1);
  EXPECT_EQ(hid().GetLastError(), Utf8ToAnsi(hid_text::kPassThrough.timeout));
  EXPECT_EQ(devsim::ToHex(data, 3), "000000");
}

TEST_F(RequestsTest, PassThroughZeroesTheBytesOnceSentEvenWhenThePartGoesAtOnce) {
  Fault({{"command", 7}, {"kind", "restart"}});
  uint8_t data[3] = {7, 7, 7};
  EXPECT_EQ(hid().SendPassThrough(kSerialA, data, 3), -1);
  EXPECT_EQ(hid().GetLastError(), Utf8ToAnsi(hid_text::kPassThrough.gone));
  EXPECT_EQ(devsim::ToHex(data, 3), "000000");
  if (LinuxBackend()) return;  // the writes to a testbed node cannot be made to fail
  // A send that fails leaves them as they were.
  Ctl({{"cmd", "fail_writes"}, {"device", "stick"}});
  uint8_t kept[2] = {5, 6};
  EXPECT_EQ(hid().SendPassThrough(kSerialB, kept, 2), -1);
  EXPECT_EQ(hid().GetLastError(), Utf8ToAnsi(hid_text::kPassThrough.send_failed));
  EXPECT_EQ(devsim::ToHex(kept, 2), "0506");
}

TEST_F(RequestsTest, PartGoneMidWaitAndFailedSend) {
  Fault({{"command", 5}, {"kind", "lose"}});
  uint8_t data[4];
  auto result = std::async(std::launch::async, [&] { return hid().ReadFlash(kSerialA, 0x160, data); });
  ASSERT_TRUE(WaitFor([&] { return !Ctl({{"cmd", "frames"}, {"device", "stick"}})["frames"].empty(); }));
  Ctl({{"cmd", "unplug"}, {"device", "stick"}});
  EXPECT_EQ(result.get(), -1);
  EXPECT_EQ(hid().GetLastError(), Utf8ToAnsi(hid_text::kReadFlash.gone));

  size_t mark = log_.Size();
  Ctl({{"cmd", "plug"}, {"device", "stick"}});
  ASSERT_TRUE(log_.WaitForParts(PathOf("stick"), 2, mark));
  if (LinuxBackend()) return;  // the writes to a testbed node cannot be made to fail
  Ctl({{"cmd", "fail_writes"}, {"device", "stick"}});
  EXPECT_EQ(hid().WriteFlash(kSerialA, 0x160, 1), -1);
  EXPECT_EQ(hid().GetLastError(), Utf8ToAnsi(hid_text::kWriteFlash.send_failed));
  EXPECT_EQ(hid().SetLcdState(kSerialA, 1, 1), -1);
  EXPECT_EQ(hid().GetLastError(), Utf8ToAnsi(hid_text::kLcdState.send_failed));
  EXPECT_EQ(hid().SetLedState(PathOf("stick"), 1, 1), -1);
}

TEST_F(RequestsTest, ListOperationsAndPathCommands) {
  std::vector<std::string> paths = {"\\\\?\\not-open", PathOf("stick"), PathOf("throttle"), PathOf("rudder")};
  // Length, command and first payload byte of each frame.
  auto sentTo = [&](const char* device, size_t expected = 0) {
    std::vector<std::string> out;
    for (auto& hex : Frames(expected, device)) out.push_back(hex.substr(10, 6));
    return out;
  };
  for (const char* d : {"stick", "throttle", "rudder"}) sentTo(d);
  EXPECT_EQ(hid().HideDevices(paths), 0);
  EXPECT_EQ(hid().UnhideDevices(paths), 0);
  for (const char* d : {"throttle", "rudder"}) EXPECT_EQ(sentTo(d, 1), std::vector<std::string>{"024101"}) << d;
  EXPECT_EQ(sentTo("stick", 2), (std::vector<std::string>{"024101", "024100"}));
  EXPECT_EQ(hid().HideDevices({}), -1);
  EXPECT_EQ(hid().UnhideDevices({"\\\\?\\not-open"}), -1);
  EXPECT_EQ(hid().RestartDevices({}), -1);
  EXPECT_EQ(hid().RequestHideStatus("\\\\?\\not-open"), -1);
  EXPECT_EQ(hid().SetLedState("\\\\?\\not-open", 1, 1), 0);
  EXPECT_EQ(hid().RestartDevice({"nope", kSerialB}), 0);
  EXPECT_EQ(sentTo("stick", 1), std::vector<std::string>{"010400"});
  EXPECT_EQ(hid().RestartDevice({"nope"}), -1);

  // The hide answer updates the device record and tells the clients.
  size_t mark = log_.Size();
  ASSERT_TRUE(log_.WaitForParts(PathOf("stick"), 2, mark));  // the restart takes the stick away and back
  mark = log_.Size();
  EXPECT_EQ(hid().HideDevices({PathOf("stick")}), 0);
  ASSERT_TRUE(WaitFor([&] {
    for (auto& e : log_.Since(mark))
      if (e.kind == 'd' && e.devices.at(PathOf("stick")).hide_status) return true;
    return false;
  }));
}

TEST_F(RequestsTest, CalibrationAnswerForAnAxisAboveSevenTellsNobody) {
  const std::string stick = PathOf("stick");
  size_t mark = log_.Size();
  EXPECT_EQ(hid().StartCalibration(stick, 9), 0);
  EXPECT_EQ(hid().StartCalibration(stick, 2), 0);  // answered after the one for axis 9
  std::vector<uint8_t> respond;  // axis 2's slot in each device change
  ASSERT_TRUE(WaitFor([&] {
    respond.clear();
    for (auto& e : log_.Since(mark))
      if (e.kind == 'd') respond.push_back(e.devices.at(stick).axis_calibration_respond[2]);
    return !respond.empty() && respond.back() == 1;
  }));
  EXPECT_EQ(respond, (std::vector<uint8_t>{1})) << "only the answer for axis 2 is an event";
}

TEST_F(RequestsTest, CallbackCallingBackIntoTheLibraryDoesNotDeadlock) {
  std::atomic<int> reads{0};
  uint8_t data[4];
  CallbackGuard guard;
  // The registering call runs the callback at once on this thread; later part changes
  // come from the reader, where only non-waiting calls make sense.
  hid().CB_PartChange([&](const HwPartMap&) {
    if (reads++ == 0) {
      EXPECT_EQ(hid().ReadFlash(kSerialA, 0x160, data), 0);
    }
    hid().GetLastError();
    hid().RequestHideStatus(PathOf("stick"));
  });
  EXPECT_GE(reads.load(), 1);
  hid().CB_DeviceChange([&](const HwDeviceMap&) { hid().SetLedState(PathOf("stick"), 1, 1); });
  Ctl({{"cmd", "unplug"}, {"device", "throttle"}});
  EXPECT_TRUE(WaitFor([&] { return reads.load() >= 2; }));
  EXPECT_EQ(hid().ReadFlash(kSerialA, 0x160, data), 0);
}

}  // namespace
}  // namespace vorn::testing
