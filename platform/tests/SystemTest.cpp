/*
 * Checks that EmulatedWindowsVersion reads major, minor and service pack from
 * VORN_WINDOWS_VERSION. Unset, empty, non-numeric, out-of-range or four-part settings all give
 * 10.0.0.
 */
#include "System.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(SystemTest, TheEmulatedWindowsVersionComesFromItsSetting) {
  struct Case {
    const char* setting;
    WindowsVersion want;
  } cases[] = {
      {nullptr, {10, 0, 0}}, {"", {10, 0, 0}},      {"6.1", {6, 1, 0}},     {"6.1.2", {6, 1, 2}},
      {"10", {10, 0, 0}},    {"x.y", {10, 0, 0}},   {"70000.1", {10, 0, 0}}, {"6.1.2.3", {10, 0, 0}},
  };
  for (const Case& c : cases) {
    if (c.setting) setenv("VORN_WINDOWS_VERSION", c.setting, 1);
    else unsetenv("VORN_WINDOWS_VERSION");
    WindowsVersion v = EmulatedWindowsVersion();
    EXPECT_EQ(v.major, c.want.major) << (c.setting ? c.setting : "unset");
    EXPECT_EQ(v.minor, c.want.minor) << (c.setting ? c.setting : "unset");
    EXPECT_EQ(v.service_pack, c.want.service_pack) << (c.setting ? c.setting : "unset");
  }
  // Leaves the variable unset so other tests see the default.
  unsetenv("VORN_WINDOWS_VERSION");
}

}  // namespace
}  // namespace vorn
