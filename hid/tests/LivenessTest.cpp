#include <gtest/gtest.h>

#include "SimFixture.h"

namespace vorn::testing {
namespace {

nlohmann::json Part(uint32_t type, const std::string& serial) { return {{"type", type}, {"serial", serial}}; }

class LivenessTest : public SimTest {
 protected:
  // The stick with one part, opened with the clock held (the heartbeat's passes come when a
  // case moves it), once the log has the part.
  void OpenStickWithItsPart(EventLog& log) {
    StartSim({{"devices", {MakerDevice("stick", 0x101, {{"parts", {Part(0xBE01, "112233445566778899AABBCC")}}})}}});
    SetManualClock(10000);
    ASSERT_EQ(hid().OpenDevices(), 0);
    log.Attach(&hid());
    ASSERT_TRUE(log.WaitForParts(PathOf("stick"), 1));
  }
};

TEST_F(LivenessTest, SilentPartGivesOnePartChangeAndStaysListed) {
  EventLog log;
  ASSERT_NO_FATAL_FAILURE(OpenStickWithItsPart(log));
  const std::string stick = PathOf("stick");
  Ctl({{"cmd", "silence"}, {"device", "stick"}, {"part", 0xBE01}});
  SleepMs(50);
  Ctl({{"cmd", "frames"}, {"device", "stick"}, {"clear", true}});
  size_t mark = log.Size();
  // Two alive passes without an answer bring the count from 2 to 0.
  for (int pass = 0; pass < 2; ++pass) {
    AdvanceManualClock(3001);
    ASSERT_TRUE(WaitFor([&] {
      nlohmann::json frames = Ctl({{"cmd", "frames"}, {"device", "stick"}, {"clear", true}})["frames"];
      return std::find(frames.begin(), frames.end(), "0201000000010000000000000000") != frames.end();
    }));
  }
  ASSERT_TRUE(WaitFor([&] { return log.Size() > mark; }));
  SleepMs(100);
  auto events = log.Since(mark);
  ASSERT_EQ(log.Kinds(mark), "p");
  ASSERT_EQ(events[0].parts.at(stick).size(), 1u);
  EXPECT_EQ(events[0].parts.at(stick).begin()->second.alive_count, 0);

  // A third silent pass tells nobody again; an answer brings the count back.
  Ctl({{"cmd", "frames"}, {"device", "stick"}, {"clear", true}});
  AdvanceManualClock(3001);
  ASSERT_TRUE(WaitFor([&] {
    nlohmann::json frames = Ctl({{"cmd", "frames"}, {"device", "stick"}, {"clear", true}})["frames"];
    return std::find(frames.begin(), frames.end(), "0201000000010000000000000000") != frames.end();
  })) << "the third pass";
  SleepMs(100);  // what that pass would tell comes right after its frames
  EXPECT_EQ(log.Kinds(mark), "p");
  Ctl({{"cmd", "silence"}, {"device", "stick"}, {"part", 0xBE01}, {"on", false}});
  AdvanceManualClock(3001);
  ASSERT_TRUE(WaitFor([&] {
    HwPartMap parts;
    hid().CB_PartChange([&](const HwPartMap& m) { parts = m; });
    hid().CB_PartChange({});
    return parts.count(stick) && parts.at(stick).begin()->second.alive_count == 2;
  }));
}

// A device that answers from ever new sources would have every one held and the whole map
// sent again at each part it completes; past a bound far above any real device further
// sources are ignored, and the log says so once.
TEST_F(LivenessTest, PartsPastTheBoundOfADeviceAreIgnoredAndToldOnce) {
  EventLog log;
  ASSERT_NO_FATAL_FAILURE(OpenStickWithItsPart(log));
  const std::string stick = PathOf("stick");
  ::testing::internal::CaptureStderr();
  auto answer = [&](uint32_t type, int code) {
    char bytes[64];
    std::snprintf(bytes, sizeof bytes, "02%02X%02X0000" "01%02X" "00000000000000", (0x1000 + type) & 0xFF,
                  (0x1000 + type) >> 8, code);
    Ctl({{"cmd", "report"}, {"device", "stick"}, {"bytes", bytes}});
  };
  // Each invented part completes with one answer to every information command; an answer
  // of the real part after it, told as a part change, shows that they were all handled
  // (the device's reports are dropped when the reader falls behind, as a device's are).
  for (uint32_t type = 0x100; type < 0x100 + 2 * VornUSBHID::kMaxPartsPerDevice; ++type) {
    const size_t mark = log.Size();
    for (int code : {1, 2, 3, 5, 24}) answer(type, code);
    answer(0xBE01, 5);
    ASSERT_TRUE(WaitFor([&] {
      for (const auto& e : log.Since(mark))
        if (e.kind == 'p' && e.parts.count(stick) && e.parts.at(stick).count(type)) return true;
      return log.Since(mark).size() > 0 && type >= 0x100 + VornUSBHID::kMaxPartsPerDevice - 1;
    })) << type;
  }
  const std::string told = ::testing::internal::GetCapturedStderr();
  size_t most = 0;
  for (const auto& e : log.Since(0))
    if (e.kind == 'p' && e.parts.count(stick)) most = std::max(most, e.parts.at(stick).size());
  EXPECT_EQ(most, VornUSBHID::kMaxPartsPerDevice);
  {
    std::lock_guard<DeviceMutex> guard(hid().DeviceLock);
    EXPECT_EQ(hid().hw_part_map.at(stick).size(), VornUSBHID::kMaxPartsPerDevice);
    EXPECT_TRUE(hid().hw_part_map.at(stick).count(0xBE01));
  }
  EXPECT_EQ(told, "VornHID: " + stick + " answers from more than 64 parts; the answers of further parts are ignored\n");
}

TEST_F(LivenessTest, DeviceWithoutPartsIsRestartedAndIncompletePartsRequeried) {
  nlohmann::json incomplete = Part(0xBE01, "112233445566778899AABBCC");
  StartSim({{"devices",
             {MakerDevice("empty", 0x101, {{"ignore_restart", true}}),
              MakerDevice("stick", 0x102, {{"parts", {incomplete}}})}}});
  // The stick's part never answers the mode query, so it stays incomplete.
  SetManualClock(10000);
  Ctl({{"cmd", "fault"}, {"device", "stick"}, {"part", 0xBE01}, {"command", 24}, {"kind", "lose"}, {"count", -1}});
  ASSERT_EQ(hid().OpenDevices(), 0);
  Ctl({{"cmd", "frames"}, {"device", "empty"}, {"clear", true}});
  Ctl({{"cmd", "frames"}, {"device", "stick"}, {"clear", true}});
  auto commands = [&](const char* device) {
    std::string seen;
    nlohmann::json answer = Ctl({{"cmd", "frames"}, {"device", device}, {"clear", true}});
    for (auto& f : answer["frames"]) seen += std::string(f).substr(10, 4) + " ";
    return seen;
  };
  SleepMs(100);
  EXPECT_EQ(commands("empty"), "") << "not before 1000 ms";
  AdvanceManualClock(1001);
  ASSERT_TRUE(WaitFor([&] { return commands("empty").find("0104") != std::string::npos; }));
  // Again at every cycle (about 10 ms) from then on.
  size_t count = 0;
  EXPECT_TRUE(WaitFor([&] {
    std::string restarts = commands("empty");
    for (size_t at = restarts.find("0104"); at != std::string::npos; at = restarts.find("0104", at + 1)) ++count;
    return count >= 3;
  })) << count;

  // The incomplete part is queried again after 500 ms, once per 500 ms.
  commands("stick");
  AdvanceManualClock(501);
  ASSERT_TRUE(WaitFor([&] { return commands("stick").find("0118") != std::string::npos; }));
  SleepMs(100);
  EXPECT_EQ(commands("stick").find("0118"), std::string::npos);
}

}  // namespace
}  // namespace vorn::testing
