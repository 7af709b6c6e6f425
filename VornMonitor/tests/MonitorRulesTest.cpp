/*
 * Table tests of the pure mapping rules. They cover ids cut from device keys, directions chosen by
 * orientation and shape, and one full config with its identify rectangle built from a single
 * monitor record.
 */
#include "MonitorRules.h"

#include <gtest/gtest.h>

#include "MonitorTexts.h"

namespace vorn::monitor {
namespace {

// Each key keeps only its text after the last backslash, less that text's first character.
TEST(MonitorRules, IdIsTheLastKeyPartLessItsFirstCharacter) {
  struct Case {
    const char* key;
    const char* id;
  } cases[] = {
      {"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\{4d36e96e}\\0001", "001"},
      {"\\X11\\Monitor\\0000", "000"},
      {"M0042", "0042"},      // no backslash: the whole key less its first character
      {"\\X11\\Monitor\\", ""},  // a trailing backslash
      {"", ""},               // no key
      {"\\\\", ""},
      {"\\a", ""},
  };
  // Streaming the key names the failing case in the output.
  for (const Case& c : cases) EXPECT_EQ(MonitorId(c.key), c.id) << c.key;
}

// Orientations 0 and 1 both follow the shape alone, so {1, 1920, 1080} is still landscape.
TEST(MonitorRules, DirectionByOrientationAndShape) {
  struct Case {
    uint32_t orientation;
    int32_t width, height;
    const char* direction;
  } cases[] = {
      {0, 1920, 1080, kLandscape},     {1, 1080, 1920, kPortrait},
      {2, 1920, 1080, kLandscapeFlip}, {3, 1080, 1920, kPortraitFlip},
      {0, 1080, 1920, kPortrait},      {1, 1920, 1080, kLandscape},
      {0, 1024, 1024, kPortrait},      {2, 1024, 1024, kPortraitFlip},  // a square is portrait
  };
  for (const Case& c : cases)
    EXPECT_EQ(Direction(c.orientation, c.width, c.height), c.direction)
        << c.orientation << " " << c.width << "x" << c.height;
}

TEST(MonitorRules, ConfigFromMonitor) {
  // Fields are positional: name, adapter, device key, orientation 1, and the rect with a negative
  // top.
  DisplayMonitor monitor{"DP-1", "Vorn Graphics", "\\X11\\Monitor\\0001", 1, DisplayRect{1920, -200, 3000, 1720}};
  MonitorConfig config = BuildMonitorConfig(monitor, kModeExtend);
  // Expected: id "001" from "0001"; width 3000 - 1920 = 1080; height 1720 - (-200) = 1920;
  // portrait, because the height exceeds the width at orientation 1.
  MonitorConfig want{"001", "Vorn Graphics", kPortrait, kModeExtend, 1920, -200, 3000, 1720, 1080, 1920};
  EXPECT_EQ(config, want);
  // Each edge moves 50 inward: 1920+50, -200+50, 3000-50, 1720-50.
  EXPECT_EQ(IdentifyRect(config), (DisplayRect{1970, -150, 2950, 1670}));
}

}  // namespace
}  // namespace vorn::monitor
