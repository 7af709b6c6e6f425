/*
 * Checks that UserProfileDir takes USERPROFILE and falls back to HOME when USERPROFILE is unset or
 * empty. It gives nothing when both are unset or empty. SavedVariable keeps the real values so the
 * cases can change them freely.
 */
#include "UserProfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vorn {
namespace {

// Keeps one environment variable and puts it back after the test.
class SavedVariable {
 public:
  // Records the value at construction. An absent variable leaves value_ empty, so the destructor
  // unsets it rather than setting it to an empty string.
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) value_ = v;
  }
  ~SavedVariable() {
    if (value_) setenv(name_, value_->c_str(), 1);
    else unsetenv(name_);
  }
  // nullptr unsets the variable, which is how the cases say "unset".
  void Set(const char* value) {
    if (value) setenv(name_, value, 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> value_;
};

TEST(UserProfileTest, UserProfileFirstThenHomeElseNothing) {
  SavedVariable profile("USERPROFILE");
  SavedVariable home("HOME");
  struct Case {
    const char* profile;
    const char* home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/wine/drive_c/users/pilot", "/home/pilot", "/wine/drive_c/users/pilot"},
      {nullptr, "/home/pilot", "/home/pilot"},
      {"", "/home/pilot", "/home/pilot"},
      {nullptr, nullptr, std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) {
    profile.Set(c.profile);
    home.Set(c.home);
    EXPECT_EQ(UserProfileDir(), c.expected)
        << "USERPROFILE=" << (c.profile ? c.profile : "(unset)")
        << " HOME=" << (c.home ? c.home : "(unset)");
  }
}

}  // namespace
}  // namespace vorn
