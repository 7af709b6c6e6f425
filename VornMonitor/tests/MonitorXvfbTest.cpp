// VornMonitor on a real X server (the CTest command starts one with xvfb-run). Skips when
// no server or no xrandr can be had.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "CallRecorder.h"
#include "Clock.h"
#include "MonitorTexts.h"
#include "VornMonitor.h"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fontconfig/fontconfig.h>

extern char** environ;

namespace {

using namespace vorn::monitor;

// Runs xrandr with the arguments; its exit code, -1 when it cannot run.
int Xrandr(std::vector<std::string> args) {
  std::vector<char*> argv{const_cast<char*>("xrandr")};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "xrandr", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class MonitorXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = XOpenDisplay(nullptr);
    if (!x_) GTEST_SKIP() << "no X server";
    if (Xrandr({"--version"}) != 0) GTEST_SKIP() << "no xrandr";
    // A black desktop, so that every white pixel is one of ours.
    Window root = DefaultRootWindow(x_);
    XSetWindowBackground(x_, root, BlackPixel(x_, DefaultScreen(x_)));
    XClearWindow(x_, root);
    XSync(x_, False);
    // Loading the font configuration can take longer than a short overlay shows; have it
    // loaded before the clock runs.
    FcInit();
    monitor_->CB_MonitorChange(calls_.Callback());
  }
  void TearDown() override {
    if (!x_) return;
    vorn::ClearManualClock();
    monitor_->Close();
    monitor_->CB_MonitorChange(nullptr);
    Xrandr({"--delmonitor", "VornLeft"});
    Xrandr({"--delmonitor", "VornRight"});
    Xrandr({"--output", "screen", "--auto"});
    if (x_) XCloseDisplay(x_);
  }

  void MakeTwoMonitors() {
    ASSERT_EQ(Xrandr({"--setmonitor", "VornLeft", "960/254x1080/286+0+0", "none"}), 0);
    ASSERT_EQ(Xrandr({"--setmonitor", "VornRight", "960/254x1080/286+960+0", "none"}), 0);
  }

  // XGetPixel costs a call per pixel; a 32-bit image is read in place.
  static unsigned long Pixel(XImage* image, int x, int y) {
    if (image->bits_per_pixel != 32) return XGetPixel(image, x, y);
    uint32_t value;
    std::memcpy(&value, image->data + static_cast<size_t>(y) * image->bytes_per_line + 4 * static_cast<size_t>(x), 4);
    return value & 0xFFFFFF;
  }

  // For each rectangle, whether the screen shows a white pixel inside it now.
  std::vector<bool> WhiteIn(const std::vector<std::array<int, 4>>& rects) {
    std::vector<bool> found(rects.size(), false);
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), 0, 0, 1920, 1080, AllPlanes, ZPixmap);
    if (!image) return found;
    unsigned long white = WhitePixel(x_, DefaultScreen(x_));
    for (size_t i = 0; i < rects.size(); ++i) {
      auto [left, top, right, bottom] = rects[i];
      for (int y = std::max(top, 0); y < std::min(bottom, image->height) && !found[i]; ++y)
        for (int x = std::max(left, 0); x < std::min(right, image->width) && !found[i]; ++x)
          found[i] = Pixel(image, x, y) == white;
    }
    XDestroyImage(image);
    return found;
  }

  Display* x_ = nullptr;
  VornMonitor* monitor_ = NewVornMonitor();
  CallRecorder calls_;
};

bool HasRect(const std::vector<MonitorConfig>& list, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  for (const MonitorConfig& c : list)
    if (c.left == left && c.top == top && c.right == right && c.bottom == bottom && c.width == right - left &&
        c.height == bottom - top)
      return true;
  return false;
}

TEST_F(MonitorXvfbTest, ListsMonitorsWithTheirRectangles) {
  MakeTwoMonitors();
  monitor_->GetMonitor();
  std::vector<MonitorConfig> list = calls_.Last();
  EXPECT_TRUE(HasRect(list, 0, 0, 960, 1080));
  EXPECT_TRUE(HasRect(list, 960, 0, 1920, 1080));
  for (size_t i = 0; i < list.size(); ++i) {
    char id[24];
    std::snprintf(id, sizeof id, "%03zu", i);
    EXPECT_EQ(list[i].id, id);
    EXPECT_FALSE(list[i].driveName.empty());
    EXPECT_EQ(list[i].direction, list[i].height < list[i].width ? kLandscape : kPortrait);
    EXPECT_EQ(list[i].mode, kModeExternal);  // Xvfb's one output "screen"
  }
}

TEST_F(MonitorXvfbTest, OutputChangesReachTheCallback) {
  monitor_->Open();
  EXPECT_EQ(monitor_->GetLastError(), "");
  ASSERT_GE(calls_.Count(), 1u);

  size_t seen = calls_.Count();
  Xrandr({"--output", "screen", "--off"});
  ASSERT_TRUE(WaitFor([&] { return calls_.Count() > seen; }));
  EXPECT_TRUE(WaitFor([&] {
    std::vector<MonitorConfig> list = calls_.Last();
    return !list.empty() ? list[0].mode == kModeUnknown : true;
  }));

  seen = calls_.Count();
  Xrandr({"--output", "screen", "--auto"});  // Xvfb refuses the screen resize; the output comes back
  ASSERT_TRUE(WaitFor([&] { return calls_.Count() > seen; }));
  EXPECT_TRUE(WaitFor([&] {
    std::vector<MonitorConfig> list = calls_.Last();
    return HasRect(list, 0, 0, 1920, 1080) && list[0].mode == kModeExternal;
  }));
  monitor_->Close();
  EXPECT_EQ(monitor_->GetLastError(), "");
}

TEST_F(MonitorXvfbTest, IdentifyShowsWhiteIdsInEveryMonitorUntilItEnds) {
  MakeTwoMonitors();
  // The clock stands still while the screen is read, so that a slow machine still sees
  // the ids within their 300 ms.
  vorn::SetManualClock(0);
  monitor_->IdentifyMonitor(300);
  std::vector<MonitorConfig> list = calls_.Last();
  ASSERT_GE(list.size(), 2u);
  std::vector<std::array<int, 4>> insets;
  for (const MonitorConfig& c : list) insets.push_back({c.left + 50, c.top + 50, c.right - 50, c.bottom - 50});
  std::vector<bool> seen;
  WaitFor([&] {
    seen = WhiteIn(insets);
    return std::find(seen.begin(), seen.end(), false) == seen.end();
  });
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "no id in monitor " << list[i].id;
  vorn::AdvanceManualClock(300);
  EXPECT_TRUE(WhiteIn({{0, 0, 1920, 1080}})[0]);  // not past the duration yet
  vorn::AdvanceManualClock(1);
  EXPECT_TRUE(WaitFor([&] { return !WhiteIn({{0, 0, 1920, 1080}})[0]; }));
}

}  // namespace
