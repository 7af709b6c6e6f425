// The simulated displays of a VORN_SIM folder.
#include "Display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "DisplaySim.h"

namespace vorn {
namespace {

class SimDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::string* dir : {&dir_, &other_}) {
      char pattern[] = "/tmp/vorn-display-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      *dir = pattern;
    }
    setenv("VORN_SIM", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VORN_SIM");
    std::filesystem::remove_all(dir_);
    std::filesystem::remove_all(other_);
  }
  void Write(const SimDisplayWorld& world, const std::string& dir) { ASSERT_TRUE(WriteSimDisplayWorld(dir, world)); }

  std::string dir_, other_;
  const DisplayMonitor monitor_{"DISPLAY1", "Sim Graphics", "\\Sim\\0000", 3, DisplayRect{-1080, 0, 0, 1920}};
};

TEST_F(SimDisplayTest, TheFolderNamedAtEachCallIsTheWorld) {
  EXPECT_TRUE(CurrentDisplay()->EnumerateMonitors().empty());  // no world file yet
  EXPECT_EQ(CurrentDisplay()->QueryTopology(), std::nullopt);
  SimDisplayWorld world;
  world.monitors = {monitor_};
  world.topology = 0xFFFFFFFFu;
  Write(world, dir_);
  EXPECT_EQ(CurrentDisplay()->EnumerateMonitors(), world.monitors);
  EXPECT_EQ(CurrentDisplay()->QueryTopology(), 0xFFFFFFFFu);

  setenv("VORN_SIM", other_.c_str(), 1);
  EXPECT_TRUE(CurrentDisplay()->EnumerateMonitors().empty());

  // A broken file reads as a world that cannot be reached, with the reason.
  std::ofstream(dir_ + "/" + kSimDisplayFile) << "{\"monitors\": [{\"name\": 1}]}";
  SimDisplayWorld read;
  std::string error;
  EXPECT_FALSE(ReadSimDisplayWorld(dir_, &read, &error));
  EXPECT_NE(error.find(kSimDisplayFile), std::string::npos);
  EXPECT_TRUE(NewSimDisplay(dir_)->EnumerateMonitors().empty());
}

TEST_F(SimDisplayTest, SessionSeesWorldChangesAndWakeUps) {
  auto display = NewSimDisplay(dir_);
  auto session = display->OpenSession();
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->Subscribe());

  session->Wake();  // a wake-up before the wait is not lost
  EXPECT_EQ(session->WaitForChange(5000), DisplaySession::Wait::Woken);
  EXPECT_EQ(session->WaitForChange(10), DisplaySession::Wait::TimedOut);

  SimDisplayWorld world;
  world.monitors = {monitor_};
  Write(world, dir_);
  EXPECT_EQ(session->WaitForChange(5000), DisplaySession::Wait::Changed);

  // What the overlay draws is no layout change.
  display->OpenOverlay()->Draw({OverlayText{DisplayRect{1, 2, 3, 4}, "ID:000"}});
  EXPECT_EQ(session->WaitForChange(50), DisplaySession::Wait::TimedOut);
  SimOverlayRecord record = ReadSimOverlayRecord(dir_);
  EXPECT_EQ(record.draws, 1u);
  EXPECT_EQ(record.clears, 1u);
  EXPECT_TRUE(record.texts.empty());

  EXPECT_TRUE(session->Unsubscribe());
  Write(world, dir_);
  EXPECT_EQ(session->WaitForChange(50), DisplaySession::Wait::TimedOut);
}

TEST_F(SimDisplayTest, InjectedFailures) {
  SimDisplayWorld world;
  world.monitors = {monitor_};
  world.topology = kTopologyClone;
  world.fail = {kSimFailSubscribe, kSimFailOverlay};
  Write(world, dir_);
  auto display = NewSimDisplay(dir_);
  EXPECT_EQ(display->OpenOverlay(), nullptr);
  auto session = display->OpenSession();
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(session->Subscribe());
  session->Wake();  // still wakes
  EXPECT_EQ(session->WaitForChange(5000), DisplaySession::Wait::Woken);

  world.fail = {kSimFailConnect};
  Write(world, dir_);
  EXPECT_EQ(display->OpenSession(), nullptr);
  EXPECT_TRUE(display->EnumerateMonitors().empty());
  EXPECT_EQ(display->QueryTopology(), std::nullopt);
}

}  // namespace
}  // namespace vorn
