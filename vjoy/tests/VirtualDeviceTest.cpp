/*
 * Tests VirtualDevice against a simulated vJoy with devices 1 and 2, fed through indexes 0 and 1.
 * Each test updates a device and reads back the position record the simulation stores, checking
 * axis scaling, button bits, hats, ownership and each failure message. TearDown frees every id, so
 * ownership never carries into the next test.
 */
#include "VirtualDevice.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "TempFolder.h"
#include "../../platform/tests/VJoyOtherOwner.h"
#include "CodePage.h"
#include "ProcessRunner.h"
#include "VJoySim.h"
#include "VirtualDeviceTexts.h"

namespace {

namespace vs = vorn::vjoysim;
namespace vf = vorn::vjoyfiles;
namespace text = vorn::virtual_device_text;
using vorn::JOYSTICK_POSITION_V2;

class VirtualDeviceTest : public ::testing::Test {
 protected:
  // Device 1 gets 3 axes, 128 buttons and 4 hats; device 2 gets 2 axes, 8 buttons and 1 hat; ids 3
  // and up do not exist.
  void SetUp() override {
    vf::Config config;
    config.devices[1] = {{"X", "Y", "Z"}, 128, 4};
    config.devices[2] = {{"X", "Y"}, 8, 1};
    vf::WriteConfig(sim.path(), config);
  }
  // CloseDevices alone can leave an id owned, as a later test shows, so every id is given up here.
  void TearDown() override {
    device.CloseDevices();
    for (unsigned id = 1; id <= vf::kMaxDevices; ++id) vorn::RelinquishVJD(id);
    vorn::SetAnsiCodePage(vorn::CodePage::Utf8);
  }
  JOYSTICK_POSITION_V2 Position(unsigned id) {
    JOYSTICK_POSITION_V2 p;
    EXPECT_TRUE(vs::ReadPosition(sim.path(), id, p)) << "device " << id << " never written";
    return p;
  }
  int Update(int index, std::unordered_map<int, unsigned> axes, std::unordered_map<int, bool> buttons = {},
             std::unordered_map<int, int> povs = {}) {
    return device.UpdateDevice(index, axes, buttons, povs);
  }
  void ExpectFailure(int result, const char* message) {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(device.GetLastError(), vorn::Utf8ToAnsi(message));
  }

  vorn::testing::TempSimFolder sim;
  VirtualDevice device;
};

TEST_F(VirtualDeviceTest, AxesAreScaledOntoTheDriversRange) {
  struct Case {
    unsigned value;
    int32_t scaled;
  };
  // The pairs fit value × 32768 / 65535 truncated, with values above 65535 giving 32768: 32767 →
  // 16383.75 → 16383, and 1 → 0.5 → 0.
  const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {32767, 16383}, {32768, 16384}, {65534, 32767},
                        {65535, 32768}, {65536, 32768}, {0xFFFFFFFFu, 32768}};
  for (const auto& c : cases) {
    // Key 0 feeds wAxisX and key 7 feeds wDial, the first and last of the eight axes.
    ASSERT_EQ(Update(0, {{0, c.value}, {7, c.value}}), 0);
    JOYSTICK_POSITION_V2 p = Position(1);
    EXPECT_EQ(p.wAxisX, c.scaled) << c.value;
    EXPECT_EQ(p.wDial, c.scaled) << c.value;
  }
  // Keys 0 to 7 in their order; 8 and negative keys change nothing.
  ASSERT_EQ(Update(0, {{1, 65535}, {2, 65535}, {3, 65535}, {4, 65535}, {5, 65535}, {6, 65535}, {8, 0}, {-1, 0}}), 0);
  JOYSTICK_POSITION_V2 p = Position(1);
  for (int32_t v : {p.wAxisX, p.wAxisY, p.wAxisZ, p.wAxisXRot, p.wAxisYRot, p.wAxisZRot, p.wSlider, p.wDial})
    EXPECT_EQ(v, 32768);
  // The six axes outside keys 0 to 7 are never written.
  for (int32_t v : {p.wThrottle, p.wRudder, p.wAileron, p.wWheel, p.wAxisVX, p.wAxisVBRZ}) EXPECT_EQ(v, 0);
}

TEST_F(VirtualDeviceTest, AxesLeftAloneStayCentred) {
  // A new device's record starts where a device made or reset stands.
  ASSERT_EQ(Update(1, {{0, 0}}), 0);
  JOYSTICK_POSITION_V2 p = Position(2);
  EXPECT_EQ(p.wAxisX, 0);
  // The untouched axes of a fresh record stand at 16384, the middle of 0 to 32768.
  for (int32_t v : {p.wAxisY, p.wAxisZ, p.wAxisXRot, p.wAxisYRot, p.wAxisZRot, p.wSlider, p.wDial}) EXPECT_EQ(v, 16384);
  for (int32_t v : {p.wThrottle, p.wRudder, p.wAxisVBRZ}) EXPECT_EQ(v, 0);
}

TEST_F(VirtualDeviceTest, ButtonsSetAndClearOnlyTheirOwnBit) {
  std::unordered_map<int, bool> press;
  // Button n sets bit n % 32 of word n / 32: 0 is bit 0 of lButtons, 32 to 40 fill bits 0 to 8 of
  // lButtonsEx1 (0x1FF), and 127 is bit 31 of lButtonsEx3.
  for (int b = 32; b <= 40; ++b) press[b] = true;
  press[0] = press[127] = true;
  ASSERT_EQ(Update(0, {}, press), 0);
  JOYSTICK_POSITION_V2 p = Position(1);
  EXPECT_EQ(p.lButtons, 1u);
  EXPECT_EQ(p.lButtonsEx1, 0x1FFu);
  EXPECT_EQ(p.lButtonsEx3, 0x80000000u);

  // Releasing 40 clears bit 8 only; 128 and -1 lie outside 0 to 127 and change nothing.
  ASSERT_EQ(Update(0, {}, {{40, false}, {128, true}, {-1, true}}), 0);
  p = Position(1);
  EXPECT_EQ(p.lButtonsEx1, 0xFFu);  // bit 8 cleared, 32 to 39 kept
  EXPECT_EQ(p.lButtons, 1u);
  EXPECT_EQ(p.lButtonsEx2, 0u);
  EXPECT_EQ(p.lButtonsEx3, 0x80000000u);
}

TEST_F(VirtualDeviceTest, HatsStartCentredAndTakeValuesUnchanged) {
  ASSERT_EQ(Update(0, {{0, 100}}), 0);
  JOYSTICK_POSITION_V2 p = Position(1);
  // Hats that were never fed read 0xFFFFFFFF, the centred value.
  for (uint32_t hat : {p.bHats, p.bHatsEx1, p.bHatsEx2, p.bHatsEx3}) EXPECT_EQ(hat, 0xFFFFFFFFu);
  // Keys 4 and -1 lie outside keys 0 to 3 and are ignored; 0 and 9000 are stored as given.
  ASSERT_EQ(Update(0, {}, {}, {{1, 9000}, {3, 0}, {4, 100}, {-1, 100}}), 0);
  p = Position(1);
  EXPECT_EQ(p.bHats, 0xFFFFFFFFu);
  EXPECT_EQ(p.bHatsEx1, 9000u);
  EXPECT_EQ(p.bHatsEx2, 0xFFFFFFFFu);
  EXPECT_EQ(p.bHatsEx3, 0u);
}

TEST_F(VirtualDeviceTest, IndexesAddressIdsAndEachDeviceKeepsItsValues) {
  // Traced: id 1's X is 65535 → 32768 and stays while Y goes to 0; id 2's X is 32767 → 16383,
  // while Y gets 65535 → 32768.
  ASSERT_EQ(Update(0, {{0, 65535}, {1, 65535}}), 0);
  ASSERT_EQ(Update(1, {{0, 32767}}), 0);
  ASSERT_EQ(Update(0, {{1, 0}}), 0);
  ASSERT_EQ(Update(1, {{1, 65535}}), 0);
  JOYSTICK_POSITION_V2 one = Position(1), two = Position(2);
  EXPECT_EQ(one.bDevice, 1);
  EXPECT_EQ(one.wAxisX, 32768);
  EXPECT_EQ(one.wAxisY, 0);
  EXPECT_EQ(two.bDevice, 2);
  EXPECT_EQ(two.wAxisX, 16383);
  EXPECT_EQ(two.wAxisY, 32768);

  int pid = 0;
  // Index 0 is owned by this process after its updates; index 2, which is id 3, does not exist and
  // reports pid 0.
  EXPECT_EQ(device.GetDeviceOwnerPid(0, &pid), 0);
  EXPECT_EQ(pid, getpid());
  EXPECT_EQ(device.GetDeviceOwnerPid(2, &pid), 0);
  EXPECT_EQ(pid, 0);
  EXPECT_EQ(device.IsDeviceExists(1), 0);
  EXPECT_EQ(device.IsDeviceExists(2), -1);
  EXPECT_EQ(device.IsDeviceExists(-1), -1);
}

TEST_F(VirtualDeviceTest, EveryStatusPathOfTheDevice) {
  // Free: acquired at the first update; owned: used as it is.
  EXPECT_EQ(vorn::GetVJDStatus(1), vorn::VJD_STAT_FREE);
  ASSERT_EQ(Update(0, {{0, 1}}), 0);
  EXPECT_EQ(vorn::GetVJDStatus(1), vorn::VJD_STAT_OWN);
  ASSERT_EQ(Update(0, {{0, 2}}), 0);
  device.CloseDevices();
  EXPECT_EQ(vorn::GetVJDStatus(1), vorn::VJD_STAT_FREE);

  // Missing, and busy in another process.
  ExpectFailure(Update(5, {{0, 1}}), text::kNoAccess);
  ExpectFailure(Update(-1, {{0, 1}}), text::kNoAccess);
  {
    // Another process holds id 2, so index 1 is refused and that process's pid is reported.
    vorn::testing::VJoyOtherOwner other(2);
    ASSERT_TRUE(other.acquired());
    ExpectFailure(Update(1, {{0, 1}}), text::kNoAccess);
    int pid = 0;
    device.GetDeviceOwnerPid(1, &pid);
    EXPECT_EQ(pid, other.pid());
    other.Kill();  // a dead owner frees its id
    EXPECT_EQ(Update(1, {{0, 1}}), 0);
  }

  // A failed acquire, a refused update, a disabled driver.
  vs::WriteFaults(sim.path(), {true, false, false});
  ExpectFailure(Update(0, {{0, 1}}), text::kNoAccess);
  vs::WriteFaults(sim.path(), {false, true, false});
  ExpectFailure(Update(0, {{0, 1}}), text::kUpdateFailed);
  vs::WriteFaults(sim.path(), {});
  ASSERT_TRUE(vf::ChangeConfig(sim.path(), [](vf::Config& c) { c.enabled = false; }));
  ExpectFailure(Update(0, {{0, 1}}), text::kNoAccess);
}

TEST_F(VirtualDeviceTest, ButtonCountsAreThoseOfTheDeviceAtTheIndex) {
  const struct {
    int index;
    int count;
  } cases[] = {{0, 128}, {1, 8}, {2, -1}, {-1, -1}, {16, -1}};
  for (const auto& c : cases) EXPECT_EQ(device.GetButtonCount(c.index), c.count) << "index " << c.index;
}

TEST_F(VirtualDeviceTest, OpenChecksTheDriverAndASecondOpenDoesNotAcquireAgain) {
  ASSERT_EQ(device.OpenDevices(), 0);
  ASSERT_EQ(Update(0, {{0, 65535}}), 0);
  ASSERT_EQ(device.OpenDevices(), 0);  // resets the device and forgets it, still ours
  JOYSTICK_POSITION_V2 reset = Position(1);
  EXPECT_EQ(reset.wAxisX, 16384) << "reset centred";
  EXPECT_EQ(reset.bHats, 0xFFFFFFFFu);
  ASSERT_EQ(Update(0, {{1, 65535}}), 0);
  // Only Y was fed, yet X reads 32768: the object's own record still holds the X from before the
  // reset and sends it whole.
  EXPECT_EQ(Position(1).wAxisX, 32768);  // the object's record carries the earlier values
  device.CloseDevices();
  EXPECT_EQ(vorn::GetVJDStatus(1), vorn::VJD_STAT_OWN);  // not listed again, so not given up

  vorn::SetAnsiCodePage(vorn::CodePage::Gbk);
  vs::WriteFaults(sim.path(), {false, false, true});
  ExpectFailure(device.OpenDevices(), text::kDriverMismatch);
  ASSERT_TRUE(vf::ChangeConfig(sim.path(), [](vf::Config& c) { c.enabled = false; }));
  ExpectFailure(device.OpenDevices(), text::kNotInstalled);
  // The GBK bytes are compared raw, so the conversion itself is checked and not merely compared
  // with Utf8ToAnsi.
  EXPECT_EQ(device.GetLastError(), "vJoy\xCE\xB4\xB0\xB2\xD7\xB0\xBB\xF2\xB1\xBB\xBD\xFB\xD3\xC3!");
}

TEST_F(VirtualDeviceTest, AnotherProcessReadsTheFedPositionThroughCtl) {
  // NewVornVirtualDevice hands out one shared object.
  VornVirtualDevice* shared = NewVornVirtualDevice();
  EXPECT_EQ(shared, NewVornVirtualDevice());
  ASSERT_EQ(shared->OpenDevices(), 0);
  ASSERT_EQ(shared->UpdateDevice(0, {{0, 65535}, {2, 32767}}, {{33, true}}, {{0, 18000}}), 0);

  std::string program = vorn::testing::BinProgram("vorn-devsim");
  vorn::ProcessOptions options{program, {program, "ctl", "--dir", sim.path(), R"({"cmd":"vjoy","op":"position","id":1})"},
                               "", 3000, true, 1 << 16};
  // A separate program reads id 1's position through ctl and answers in JSON.
  vorn::ProcessResult r = vorn::RunProcess(options);
  ASSERT_EQ(r.status, vorn::ProcessResult::Status::Done) << r.output;
  nlohmann::json answer = nlohmann::json::parse(r.output);
  EXPECT_TRUE(answer["ok"].get<bool>());
  EXPECT_EQ(answer["position"]["bDevice"], 1);
  EXPECT_EQ(answer["position"]["wAxisX"], 32768);
  EXPECT_EQ(answer["position"]["wAxisZ"], 16383);
  // Button 33 is bit 1 of lButtonsEx1, hence 2; the unfed bHatsEx1 reads -1, which is 0xFFFFFFFF
  // as a signed number.
  EXPECT_EQ(answer["position"]["lButtonsEx1"], 2);
  EXPECT_EQ(answer["position"]["bHats"], 18000);
  EXPECT_EQ(answer["position"]["bHatsEx1"], -1);
  shared->CloseDevices();
}

}  // namespace
