// VornMonitor on the simulated displays of a VORN_SIM folder, driven in-process and from
// vorn-devsim ctl in another process.
#include "VornMonitor.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "CallRecorder.h"
#include "Clock.h"
#include "DisplaySim.h"
#include "MonitorTexts.h"
#include "TimeLimit.h"

// The current environment is handed to the spawned ctl process unchanged.
extern char** environ;

namespace vorn::monitor {
namespace {

using nlohmann::json;

// The key is "\\Sim\\Monitor\\" plus a four-digit index, so index 1 gives "0001" and the id "001";
// 32 bytes hold any unsigned index.
DisplayMonitor Sim(const char* name, unsigned index, uint32_t orientation, DisplayRect rect) {
  char key[32];
  std::snprintf(key, sizeof key, "\\Sim\\Monitor\\%04u", index);
  return DisplayMonitor{name, "Vorn Simulated Graphics", key, orientation, rect};
}

// Landscape at the origin, 1920 by 1080, id "000".
const DisplayMonitor kLeft = Sim("DISPLAY1", 0, 0, DisplayRect{0, 0, 1920, 1080});
// Orientation 1 with a rect 1080 wide and 1920 high, so portrait and id "001".
const DisplayMonitor kRight = Sim("DISPLAY2", 1, 1, DisplayRect{1920, 0, 3000, 1920});

// Wraps the simulated display to count sessions and to hold an ending overlay.
class TestDisplay : public Display {
 public:
  explicit TestDisplay(std::shared_ptr<Display> inner) : inner_(std::move(inner)) {}
  std::vector<DisplayMonitor> EnumerateMonitors() override { return inner_->EnumerateMonitors(); }
  std::optional<uint32_t> QueryTopology() override { return inner_->QueryTopology(); }
  // The count rises before the inner call, so a failed session open still counts.
  std::unique_ptr<DisplaySession> OpenSession() override {
    ++sessions;
    return inner_->OpenSession();
  }
  // Every overlay handed out is wrapped, so its destruction always passes through the hold below.
  std::unique_ptr<DisplayOverlay> OpenOverlay() override {
    return std::make_unique<HeldOverlay>(this, inner_->OpenOverlay());
  }

  // Wakes a destructor blocked on the hold once the hold is dropped.
  void HoldEnding(bool hold) {
    std::lock_guard<std::mutex> guard(lock_);
    hold_ending_ = hold;
    changed_.notify_all();
  }
  // Waits up to 5 seconds for an overlay destructor to begin and returns false on timeout; ending_
  // is never reset, so after the first overlay ends it returns true at once.
  bool WaitEnding() {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(5), [&] { return ending_; });
  }

  // Atomic because watcher threads increment it while the test thread reads it.
  std::atomic<int> sessions{0};

 private:
  class HeldOverlay : public DisplayOverlay {
   public:
    HeldOverlay(TestDisplay* owner, std::unique_ptr<DisplayOverlay> inner) : owner_(owner), inner_(std::move(inner)) {}
    // Marks the ending and wakes WaitEnding, then blocks while the hold is set. The inner overlay
    // is destroyed only after this body returns, so its clear comes after the release.
    // IdentifyOverlayThread has already set overlayShowing to false by now, so this keeps the
    // overlay thread in its stopping window.
    ~HeldOverlay() override {
      std::unique_lock<std::mutex> guard(owner_->lock_);
      owner_->ending_ = true;
      owner_->changed_.notify_all();
      owner_->changed_.wait(guard, [&] { return !owner_->hold_ending_; });
    }
    void Draw(const std::vector<OverlayText>& texts) override { inner_->Draw(texts); }

   private:
    TestDisplay* owner_;
    std::unique_ptr<DisplayOverlay> inner_;
  };

  std::shared_ptr<Display> inner_;
  // lock_ guards hold_ending_ and ending_; changed_ carries wake-ups both ways between the test
  // and the destructor.
  std::mutex lock_;
  std::condition_variable changed_;
  bool hold_ending_ = false;
  bool ending_ = false;
};

// monitor_ is the process-wide instance, so each test leaves it closed and without a callback for
// the next.
class VornMonitorTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder, and VORN_SIM points the simulated display at it. The
  // default world is kLeft and kRight in extend mode.
  void SetUp() override {
    char pattern[] = "/tmp/vorn-monitor-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("VORN_SIM", dir_.c_str(), 1);
    SetWorld({kLeft, kRight}, kTopologyExtend);
  }
  void TearDown() override {
    // Close runs first, so watcher and overlay threads end before the test display is removed and
    // the folder is deleted.
    monitor_->Close();
    // Clearing the callback keeps later refreshes from reaching this fixture's recorder after it
    // is gone.
    monitor_->CB_MonitorChange(nullptr);
    ClearManualClock();
    SetDisplayForTesting(nullptr);
    unsetenv("VORN_SIM");
    std::filesystem::remove_all(dir_);
  }

  // fail names simulated steps that are to fail, such as kSimFailSubscribe or kSimFailConnect. An
  // ASSERT failure returns only from this helper.
  void SetWorld(std::vector<DisplayMonitor> monitors, std::optional<uint32_t> topology,
                std::vector<std::string> fail = {}) {
    SimDisplayWorld world;
    world.monitors = std::move(monitors);
    world.topology = topology;
    world.fail = std::move(fail);
    ASSERT_TRUE(WriteSimDisplayWorld(dir_, world));
  }

  // Runs vorn-devsim ctl in its own process; returns its exit code.
  int Ctl(const json& command) {
    // Without VORN_BIN the program is looked up in the current directory.
    const char* bin = std::getenv("VORN_BIN");
    std::string program = std::string(bin ? bin : ".") + "/vorn-devsim";
    std::string text = command.dump();
    const char* argv[] = {program.c_str(), "ctl", "--dir", dir_.c_str(), text.c_str(), nullptr};
    pid_t pid;
    // posix_spawn uses the path as given; -1 means the program did not start, and it also stands
    // for death by a signal.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The simulated overlay's record of draws, clears and the texts drawn last.
  SimOverlayRecord Overlay() { return ReadSimOverlayRecord(dir_); }

  // Installs a wrapper over the folder's simulated display; TearDown removes it with
  // SetDisplayForTesting(nullptr).
  std::shared_ptr<TestDisplay> UseTestDisplay() {
    auto display = std::make_shared<TestDisplay>(NewSimDisplay(dir_));
    SetDisplayForTesting(display);
    return display;
  }

  VornMonitor* monitor_ = NewVornMonitor();
  std::string dir_;
  CallRecorder recorder_;
};

TEST_F(VornMonitorTest, ListsTheSimulatedMonitors) {
  // Every call returns the same instance.
  EXPECT_EQ(NewVornMonitor(), monitor_);
  EXPECT_EQ(monitor_->CB_MonitorChange(recorder_.Callback()), 0);
  EXPECT_EQ(monitor_->GetMonitor(), 0);
  std::vector<MonitorConfig> want = {
      {"000", "Vorn Simulated Graphics", kLandscape, kModeExtend, 0, 0, 1920, 1080, 1920, 1080},
      {"001", "Vorn Simulated Graphics", kPortrait, kModeExtend, 1920, 0, 3000, 1920, 1080, 1920},
  };
  // Configs arrive in enumeration order, and both carry the one topology name.
  EXPECT_EQ(recorder_.Last(), want);
  // SetMonitor ignores its argument and returns 0.
  EXPECT_EQ(monitor_->SetMonitor(7), 0);
}

// Each case rewrites the world and refreshes. Every config of one list carries the same mode,
// because one topology name is applied to all of them. The id 5 is not a known topology, and
// nullopt stands for a failed query.
TEST_F(VornMonitorTest, TopologyOfEveryCode) {
  struct Case {
    std::optional<uint32_t> id;
    const char* mode;
  } cases[] = {{1, kModeInternal},  {2, kModeClone},         {4, kModeExtend},
               {8, kModeExternal},  {0xFFFFFFFFu, kModeForceUint32}, {5, kModeUnknown},
               {std::nullopt, kModeUnknown}};
  monitor_->CB_MonitorChange(recorder_.Callback());
  for (const Case& c : cases) {
    SetWorld({kLeft, kRight}, c.id);
    monitor_->GetMonitor();
    std::vector<MonitorConfig> list = recorder_.Last();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].mode, c.mode);
    EXPECT_EQ(list[1].mode, c.mode);
  }
}

TEST_F(VornMonitorTest, RegisteringDeliversTheLastListAtOnce) {
  monitor_->GetMonitor();
  SetWorld({kRight}, kTopologyExternal);  // not looked at until the next refresh
  // Registration delivers the stored list, not a fresh enumeration, so the world written above
  // stays unseen until the next refresh.
  monitor_->CB_MonitorChange(recorder_.Callback());
  ASSERT_EQ(recorder_.Count(), 1u);
  EXPECT_EQ(recorder_.Last().size(), 2u);
  EXPECT_EQ(recorder_.Last()[0].mode, kModeExtend);

  monitor_->GetMonitor();
  ASSERT_EQ(recorder_.Count(), 2u);
  ASSERT_EQ(recorder_.Last().size(), 1u);
  // The world now holds only kRight, whose key ends in "0001".
  EXPECT_EQ(recorder_.Last()[0].id, "001");

  // An empty callable is called neither now nor by later refreshes.
  monitor_->CB_MonitorChange(MonitorChangeCallback());
  monitor_->GetMonitor();
  // Still two calls: the empty callback delivered nothing.
  EXPECT_EQ(recorder_.Count(), 2u);
}

TEST_F(VornMonitorTest, ChangesFromAnotherProcessReachTheCallback) {
  monitor_->CB_MonitorChange(recorder_.Callback());
  size_t seen = recorder_.Count();
  // Open returns only after the watcher leaves Starting, and the watcher refreshes before it
  // becomes Ready, so a list has already arrived.
  monitor_->Open();
  // The watcher's start already delivered a list.
  EXPECT_GT(recorder_.Count(), seen);
  EXPECT_EQ(recorder_.Last().size(), 2u);

  seen = recorder_.Count();
  // Another process replaces the world with kRight alone and sets topology 8, which maps to
  // external.
  json command = {{"cmd", "display-set"}, {"monitors", json::array({kRight})}, {"topology", 8}};
  ASSERT_EQ(Ctl(command), 0);
  EXPECT_TRUE(recorder_.WaitForCall(seen, [](const std::vector<MonitorConfig>& list) {
    return list.size() == 1 && list[0].id == "001" && list[0].mode == kModeExternal;
  }));

  seen = recorder_.Count();
  // A bare notification with an unchanged world still causes a refresh of the same single monitor.
  ASSERT_EQ(Ctl({{"cmd", "display-notify"}}), 0);
  EXPECT_TRUE(recorder_.WaitForCall(seen, [](const std::vector<MonitorConfig>& list) { return list.size() == 1; }));

  // A bad command changes nothing.
  EXPECT_NE(Ctl({{"cmd", "display-set"}, {"monitors", json::array({{{"name", "X"}}})}}), 0);
  SimDisplayWorld world;
  // The world file still holds the list from the earlier display-set.
  ASSERT_TRUE(ReadSimDisplayWorld(dir_, &world));
  EXPECT_EQ(world.monitors, std::vector<DisplayMonitor>{kRight});

  monitor_->Close();
  // Close clears the last error after joining, so the error the watcher sets while stopping is not
  // reported.
  EXPECT_EQ(monitor_->GetLastError(), "");
}

TEST_F(VornMonitorTest, OneWatcherPerOpen) {
  auto display = UseTestDisplay();
  monitor_->CB_MonitorChange(recorder_.Callback());
  monitor_->Open();
  // The second Open sees the phase is not Ended and returns without a new session.
  monitor_->Open();
  EXPECT_EQ(display->sessions.load(), 1);

  EXPECT_EQ(monitor_->Close(), 0);
  // A second Close finds no thread to join and still returns 0.
  EXPECT_EQ(monitor_->Close(), 0);
  monitor_->Open();
  EXPECT_EQ(display->sessions.load(), 2);
  size_t seen = recorder_.Count();
  ASSERT_EQ(Ctl({{"cmd", "display-set"}, {"monitors", json::array({kLeft})}}), 0);
  EXPECT_TRUE(recorder_.WaitForCall(seen, [](const std::vector<MonitorConfig>& list) { return list.size() == 1; }));

  monitor_->Close();
  // Back to back, again and again: nothing hangs and every watcher is gone after Close.
  for (int i = 0; i < 20; ++i) {
    monitor_->Open();
    monitor_->Close();
  }
  // Two sessions from above plus one for each of the 20 Opens in the loop gives 22.
  EXPECT_EQ(display->sessions.load(), 22);
  EXPECT_EQ(monitor_->GetLastError(), "");
}

TEST_F(VornMonitorTest, CloseWithoutOpenReturnsAtOnce) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(monitor_->Close(), 0);
  // With no watcher or overlay there is nothing to wake or join.
  EXPECT_LT(std::chrono::steady_clock::now() - start, vorn::testing::Limit(100));
  EXPECT_EQ(monitor_->GetLastError(), "");
}

TEST_F(VornMonitorTest, RefusedNotificationsLeaveTheLibraryRunning) {
  SetWorld({kLeft}, kTopologyExternal, {kSimFailSubscribe});
  monitor_->CB_MonitorChange(recorder_.Callback());
  size_t seen = recorder_.Count();
  // A refused subscription still leaves Open returning 0, with its error kept as the last error.
  EXPECT_EQ(monitor_->Open(), 0);
  EXPECT_EQ(monitor_->GetLastError(), kErrorRegisterNotification);
  EXPECT_EQ(recorder_.Count(), seen + 1);  // the start still refreshed
  SetWorld({kLeft, kRight}, kTopologyExtend, {kSimFailSubscribe});
  // With no notifications, only this explicit refresh picks up the new two-monitor world.
  monitor_->GetMonitor();
  EXPECT_EQ(recorder_.Last().size(), 2u);
  monitor_->Close();
  EXPECT_EQ(monitor_->GetLastError(), "");
}

TEST_F(VornMonitorTest, WithoutADisplayEveryOperationStillAnswers) {
  auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    monitor_->CB_MonitorChange(recorder_.Callback());
    // The session fails to open, so the watcher records kErrorCreateWindow, ends, and Open still
    // returns 0.
    EXPECT_EQ(monitor_->Open(), 0);
    EXPECT_EQ(monitor_->GetLastError(), kErrorCreateWindow);
    size_t seen = recorder_.Count();
    EXPECT_EQ(monitor_->GetMonitor(), 0);
    EXPECT_EQ(monitor_->IdentifyMonitor(30), 0);
    // GetMonitor and IdentifyMonitor each refresh once and deliver one list each; both lists are
    // empty here.
    ASSERT_EQ(recorder_.Count(), seen + 2);
    EXPECT_TRUE(recorder_.Last().empty());
    EXPECT_EQ(monitor_->Close(), 0);
    EXPECT_EQ(monitor_->GetLastError(), "");
  };
  // Connecting fails in the simulated backend.
  SetWorld({kLeft}, kTopologyExternal, {kSimFailConnect});
  check("simulated");

  // The X11 backend with no X server to talk to.
  const char* display = std::getenv("DISPLAY");
  std::string saved = display ? display : "";
  // With neither variable set, the X11 backend is used and has no server to reach.
  unsetenv("DISPLAY");
  unsetenv("VORN_SIM");
  check("x11");
  // DISPLAY is restored only if it was set before.
  if (display) setenv("DISPLAY", saved.c_str(), 1);
}

class OverlayTest : public VornMonitorTest {
 protected:
  void SetUp() override {
    VornMonitorTest::SetUp();
    // A manual clock, so the overlay's elapsed time moves only when a test advances it.
    SetManualClock(1000);
  }
  // Requires strictly more draws than beyond.
  bool WaitForDraws(uint64_t beyond) {
    return WaitFor([&] { return Overlay().draws > beyond; });
  }
  bool WaitForClears(uint64_t count) {
    return WaitFor([&] { return Overlay().clears >= count; });
  }
};

// The rects are the monitors inset by 50: {50, 50, 1870, 1030} and {1970, 50, 2950, 1870}.
TEST_F(OverlayTest, DrawsEveryPeriodUntilTheDurationHasPassed) {
  monitor_->CB_MonitorChange(recorder_.Callback());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(monitor_->IdentifyMonitor(100), 0);
  EXPECT_EQ(recorder_.Count(), 2u);  // registration and the identify's refresh
  ASSERT_TRUE(WaitForDraws(3));
  SimOverlayRecord record = Overlay();
  std::vector<OverlayText> want = {{DisplayRect{50, 50, 1870, 1030}, "ID:000"},
                                   {DisplayRect{1970, 50, 2950, 1870}, "ID:001"}};
  ASSERT_EQ(record.texts.size(), 2u);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(record.texts[i].rect, want[i].rect);
    EXPECT_EQ(record.texts[i].text, want[i].text);
  }
  // Paced by the period, not a busy loop.
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // With a 20 ms period, 100 ms elapsed allows at most 100/20 + 2 = 7 draws.
  EXPECT_LE(record.draws, static_cast<uint64_t>(elapsed.count() / 20 + 2));

  AdvanceManualClock(100);  // exactly the duration: still showing
  uint64_t draws = Overlay().draws;
  ASSERT_TRUE(WaitForDraws(draws + 1));
  EXPECT_EQ(Overlay().clears, 0u);

  // Elapsed is now 101, which is more than 100, so the overlay stops and clears once.
  AdvanceManualClock(1);
  ASSERT_TRUE(WaitForClears(1));
  record = Overlay();
  EXPECT_TRUE(record.texts.empty());
  // Once cleared it stays cleared: the thread has ended.
  monitor_->Close();
  EXPECT_EQ(Overlay().draws, record.draws);
  EXPECT_EQ(Overlay().clears, 1u);
}

TEST_F(OverlayTest, ASecondCallRestartsTheTimeAndReplacesTheList) {
  monitor_->IdentifyMonitor(100);
  ASSERT_TRUE(WaitForDraws(0));
  AdvanceManualClock(80);
  SetWorld({kRight}, kTopologyExternal);
  // The running overlay restarts its time at the current clock and swaps in the one-monitor list
  // without a new thread.
  monitor_->IdentifyMonitor(100);
  AdvanceManualClock(40);  // 120 after the first call, 40 after the second
  ASSERT_TRUE(WaitFor([&] {
    SimOverlayRecord r = Overlay();
    return r.texts.size() == 1 && r.texts[0].text == "ID:001";
  }));
  uint64_t draws = Overlay().draws;
  ASSERT_TRUE(WaitForDraws(draws));
  EXPECT_EQ(Overlay().clears, 0u);
  // 40 + 61 = 101 after the second call, just past its 100.
  AdvanceManualClock(61);
  ASSERT_TRUE(WaitForClears(1));
  monitor_->Close();
  EXPECT_EQ(Overlay().clears, 1u);  // one overlay, one clear
}

TEST_F(OverlayTest, ACallWhileTheOverlayEndsStillShowsTheIds) {
  auto display = UseTestDisplay();
  display->HoldEnding(true);
  monitor_->IdentifyMonitor(50);
  ASSERT_TRUE(WaitForDraws(0));
  // 51 exceeds 50: the overlay stops and its destructor blocks on the hold.
  AdvanceManualClock(51);
  ASSERT_TRUE(display->WaitEnding());  // the overlay has decided to stop and is erasing
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    display->HoldEnding(false);
  });
  // IdentifyMonitor joins the stopping thread under the identify lock, so it returns about 100 ms
  // later, after the release.
  monitor_->IdentifyMonitor(50);  // waits for the ending overlay, then starts a new one
  release.join();
  // The join waited for the old overlay's erase, so exactly one clear is already recorded.
  EXPECT_EQ(Overlay().clears, 1u);
  uint64_t draws = Overlay().draws;
  ASSERT_TRUE(WaitForDraws(draws));
  EXPECT_EQ(Overlay().texts.size(), 2u);
  // The second overlay started at the later clock; 51 more exceeds its 50 and gives the second
  // clear.
  AdvanceManualClock(51);
  EXPECT_TRUE(WaitForClears(2));
}

TEST_F(OverlayTest, CloseEndsAShowingOverlay) {
  // 3000 ms never elapses with the clock held, so only Close can end this overlay.
  monitor_->IdentifyMonitor(3000);
  ASSERT_TRUE(WaitForDraws(0));
  // Close sets the cancel flag and joins, so the erase is done before it returns.
  monitor_->Close();
  EXPECT_EQ(Overlay().clears, 1u);
  EXPECT_TRUE(Overlay().texts.empty());
}

}  // namespace
}  // namespace vorn::monitor
