/*
 * Drives the vJoy driver functions against a simulated world whose configuration the fixture
 * writes with devices 1 and 2. The tests cover status as configuration and ownership change, a
 * device held by another process, positions stored in the world's files, and injected faults.
 * TearDown relinquishes every device so no test inherits another's ownership.
 */
#include "VJoyDriver.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "ProcessRunner.h"
#include "TempFolder.h"
#include "VJoyOtherOwner.h"
#include "VJoySim.h"

namespace vorn {
namespace {

namespace vs = vjoysim;
namespace vf = vjoyfiles;

class VJoyDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vf::Config config;
    // Device 1 has axes X and Y, 8 buttons and one POV; device 2 has only axis X.
    config.devices[1] = {{"X", "Y"}, 8, 1};
    config.devices[2] = {{"X"}, 0, 0};
    vf::WriteConfig(sim.path(), config);
  }
  void TearDown() override {
    for (unsigned id = 1; id <= vf::kMaxDevices; ++id) RelinquishVJD(id);
  }
  testing::TempSimFolder sim;
};

TEST(VJoyDriverNoSimTest, WithoutASimulatedWorldThereIsNoDriver) {
  // Without VORN_SIM every call fails. DriverMatch still reports its own interface version and a
  // driver version of 0.
  unsetenv("VORN_SIM");
  EXPECT_FALSE(vJoyEnabled());
  uint16_t mine = 0, driver = 7;
  EXPECT_FALSE(DriverMatch(&mine, &driver));
  EXPECT_EQ(mine, kVJoyInterfaceVersion);
  EXPECT_EQ(driver, 0);
  EXPECT_EQ(GetVJDStatus(1), VJD_STAT_UNKN);
  EXPECT_FALSE(AcquireVJD(1));
  EXPECT_FALSE(UpdateVJD(1, JOYSTICK_POSITION_V2{}));
  EXPECT_FALSE(ResetAll());
  EXPECT_FALSE(isVJDExists(1));
  EXPECT_EQ(GetOwnerPid(1), 0);
}

TEST_F(VJoyDriverTest, StatusFollowsConfigurationAndOwnership) {
  EXPECT_TRUE(vJoyEnabled());
  EXPECT_TRUE(DriverMatch(nullptr, nullptr));
  EXPECT_TRUE(isVJDExists(2));
  EXPECT_FALSE(isVJDExists(3));
  EXPECT_EQ(GetVJDStatus(3), VJD_STAT_MISS);
  // Ids 0 and 17 read as missing, like an unconfigured id.
  EXPECT_EQ(GetVJDStatus(0), VJD_STAT_MISS);
  EXPECT_EQ(GetVJDStatus(17), VJD_STAT_MISS);
  EXPECT_EQ(GetVJDStatus(1), VJD_STAT_FREE);
  EXPECT_FALSE(UpdateVJD(1, JOYSTICK_POSITION_V2{}));  // not ours
  ASSERT_TRUE(AcquireVJD(1));
  EXPECT_EQ(GetVJDStatus(1), VJD_STAT_OWN);
  EXPECT_EQ(GetOwnerPid(1), getpid());
  // Ownership is recorded in the world's files, where OwnerOf reads it back.
  EXPECT_EQ(vf::OwnerOf(sim.path(), 1), getpid());
  RelinquishVJD(1);
  EXPECT_EQ(GetVJDStatus(1), VJD_STAT_FREE);
  EXPECT_EQ(GetOwnerPid(1), 0);

  // Disabling the driver makes even a free, configured device unknown and unacquirable.
  ASSERT_TRUE(vf::ChangeConfig(sim.path(), [](vf::Config& c) { c.enabled = false; }));
  EXPECT_FALSE(vJoyEnabled());
  EXPECT_EQ(GetVJDStatus(1), VJD_STAT_UNKN);
  EXPECT_FALSE(AcquireVJD(1));
}

TEST_F(VJoyDriverTest, AnotherProcessOwnsUntilItDies) {
  testing::VJoyOtherOwner other(1);
  ASSERT_TRUE(other.acquired());
  EXPECT_EQ(GetVJDStatus(1), VJD_STAT_BUSY);
  EXPECT_EQ(GetOwnerPid(1), other.pid());
  EXPECT_FALSE(AcquireVJD(1));
  EXPECT_EQ(GetVJDStatus(2), VJD_STAT_FREE);
  // Killing the owner frees the device without any relinquish, so ownership ends with the owning
  // process.
  other.Kill();
  EXPECT_EQ(GetVJDStatus(1), VJD_STAT_FREE);
  EXPECT_EQ(GetOwnerPid(1), 0);
  EXPECT_TRUE(AcquireVJD(1));
}

TEST_F(VJoyDriverTest, ChildProcessesDoNotInheritOwnership) {
  ASSERT_TRUE(AcquireVJD(1));
  ProcessOptions options{"/bin/sleep", {"sleep", "2"}, "", 0, false, 0};
  ASSERT_EQ(RunProcess(options).status, ProcessResult::Status::Done);
  RelinquishVJD(1);
  EXPECT_EQ(GetVJDStatus(1), VJD_STAT_FREE);  // the sleeping child holds no copy of the lock
}

TEST_F(VJoyDriverTest, UpdatesAreReadableAndResetAllKeepsOwners) {
  ASSERT_TRUE(AcquireVJD(1));
  JOYSTICK_POSITION_V2 p;
  p.bDevice = 1;
  // Non-zero values in an axis, the highest button bit and a hat, so a round trip that dropped a
  // field would show.
  p.wAxisX = 32768;
  p.lButtonsEx3 = 0x80000000u;
  p.bHatsEx2 = 9000;
  ASSERT_TRUE(UpdateVJD(1, p));
  JOYSTICK_POSITION_V2 read;
  ASSERT_TRUE(vs::ReadPosition(sim.path(), 1, read));
  EXPECT_EQ(read, p);
  EXPECT_FALSE(vs::ReadPosition(sim.path(), 2, read));  // never written

  ASSERT_TRUE(ResetAll());
  ASSERT_TRUE(vs::ReadPosition(sim.path(), 1, read));
  // ResetAll writes the reset position of each configured device: axes at 16384, throttle and
  // buttons at 0, hats all ones.
  EXPECT_EQ(read, VJoyResetPosition(1));
  for (int32_t axis : {read.wAxisX, read.wAxisY, read.wAxisZ, read.wAxisXRot, read.wAxisYRot, read.wAxisZRot,
                       read.wSlider, read.wDial})
    EXPECT_EQ(axis, 16384) << "axes centred";
  EXPECT_EQ(read.wThrottle, 0);
  EXPECT_EQ(read.lButtonsEx3, 0u);
  EXPECT_EQ(read.bHats, 0xFFFFFFFFu);
  EXPECT_EQ(read.bHatsEx2, 0xFFFFFFFFu);
  // Device 2 gets its reset position too, though it was never acquired.
  ASSERT_TRUE(vs::ReadPosition(sim.path(), 2, read));
  EXPECT_EQ(read.bDevice, 2);
  EXPECT_EQ(GetVJDStatus(1), VJD_STAT_OWN);
}

TEST_F(VJoyDriverTest, InjectedFaults) {
  // With the first flag set, acquiring fails and the device stays free. With the other two set,
  // acquiring works but updates and DriverMatch fail.
  vs::WriteFaults(sim.path(), {true, false, false});
  EXPECT_FALSE(AcquireVJD(1));
  EXPECT_EQ(GetVJDStatus(1), VJD_STAT_FREE);
  vs::WriteFaults(sim.path(), {false, true, true});
  ASSERT_TRUE(AcquireVJD(1));
  EXPECT_FALSE(UpdateVJD(1, JOYSTICK_POSITION_V2{}));
  uint16_t mine = 0, driver = 0;
  EXPECT_FALSE(DriverMatch(&mine, &driver));
  EXPECT_NE(mine, driver);
}

}  // namespace
}  // namespace vorn
