#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../../platform/tests/HostileFiles.h"
#include "CodePage.h"
#include "DcsTestSupport.h"
#include "DefaultEventsTexts.h"
#include "OtherUser.h"
#include "VornDefaultEvents.h"

namespace vorn::dcs::test {
namespace {

const std::string kStickGuid = "6F1D2B61-D5A0-11CF-BFC7-444553540000";
const std::string kThrottleGuid = "a0b1c2d3-0405-0607-0809-0a0b0c0d0e0f";

class DefaultEventsTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(input_dir_); }
  void TearDown() override { SetAnsiCodePage(CodePage::Utf8); }

  std::string Dir() const { return input_dir_.string() + "/"; }
  static std::string Fixture(const char* name) {
    return TestData(std::string("binding/") + name).string();
  }
  static std::string Target(const std::string& name, const std::string& guid) {
    return name + " {" + guid + "}.diff.lua";
  }

  VornDefaultEvents* defaults_ = NewVornDefaultEvents("DCS");
  TempDir dir_;
  fs::path input_dir_ = dir_.path() / "Input/joystick";
};

TEST_F(DefaultEventsTest, CopiesEachDeviceDefaultByteForByte) {
  WriteBytes(input_dir_ / Target("Vorn Throttle", kThrottleGuid), "old bindings");
  const DefaultEventFileMap devices = {
      {kThrottleGuid, {"Vorn Throttle", Fixture("pov-hat1.diff.lua")}},
      {kStickGuid, {"Vorn Stick", Fixture("all-empty.diff.lua")}},
  };
  ASSERT_EQ(defaults_->ResetDefaultEvents(Dir(), devices), 0) << defaults_->GetLastError();
  EXPECT_EQ(FilesBelow(input_dir_), (std::vector<std::string>{Target("Vorn Stick", kStickGuid),
                                                             Target("Vorn Throttle", kThrottleGuid)}));
  EXPECT_EQ(ReadBytes(input_dir_ / Target("Vorn Stick", kStickGuid)),
            ReadBytes(Fixture("all-empty.diff.lua")));
  EXPECT_EQ(ReadBytes(input_dir_ / Target("Vorn Throttle", kThrottleGuid)),
            ReadBytes(Fixture("pov-hat1.diff.lua")));
}

// Keys are walked in byte order; the first failure stops the walk.
TEST_F(DefaultEventsTest, FirstFailureInKeyOrderStopsTheWalk) {
  const std::string digits = "00000000-0000-0000-0000-000000000001";
  const std::string upper = "AAAAAAAA-0000-0000-0000-000000000002";
  const std::string lower = "aaaaaaaa-0000-0000-0000-000000000003";
  const std::string missing = (dir_.path() / "absent.diff.lua").string();
  const std::string good = Fixture("pov-hat1.diff.lua");
  struct Case {
    const char* label;
    DefaultEventFileMap devices;
    std::string text;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {"missing default of the second",
       {{lower, {"C", good}}, {upper, {"B", missing}}, {digits, {"A", good}}},
       texts::kSourceOpenFailed, {Target("A", digits)}},
      {"empty name of the second",
       {{lower, {"C", good}}, {upper, {"", good}}, {digits, {"A", good}}}, texts::kNameEmpty,
       {Target("A", digits)}},
      {"missing default of the last",
       {{lower, {"C", missing}}, {upper, {"B", good}}, {digits, {"A", good}}},
       texts::kSourceOpenFailed, {Target("A", digits), Target("B", upper)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(input_dir_);
    fs::create_directories(input_dir_);
    EXPECT_EQ(defaults_->ResetDefaultEvents(Dir(), c.devices), -1);
    EXPECT_EQ(defaults_->GetLastError(), c.text);
    EXPECT_EQ(FilesBelow(input_dir_), c.written);
  }
}

TEST_F(DefaultEventsTest, EmptyCasesAndTheFolderAsGiven) {
  const std::string empty = (dir_.path() / "empty.diff.lua").string();
  WriteBytes(empty, "");
  ASSERT_EQ(defaults_->ResetDefaultEvents(Dir(), {{kStickGuid, {"Vorn Stick", empty}}}), 0);
  EXPECT_TRUE(fs::exists(input_dir_ / Target("Vorn Stick", kStickGuid)));
  EXPECT_EQ(fs::file_size(input_dir_ / Target("Vorn Stick", kStickGuid)), 0u);

  EXPECT_EQ(defaults_->ResetDefaultEvents(Dir(), {}), 0);
  EXPECT_EQ(defaults_->ResetDefaultEvents("", {}), -1);
  EXPECT_EQ(defaults_->GetLastError(), texts::kInputDirEmpty);

  // No separator is added: the device name is glued to the folder name.
  ASSERT_EQ(defaults_->ResetDefaultEvents(input_dir_.string(), {{kStickGuid, {"Vorn", empty}}}), 0);
  EXPECT_TRUE(fs::exists(dir_.path() / "Input" / ("joystick" + Target("Vorn", kStickGuid))));
  EXPECT_EQ(defaults_->GetLastError(), texts::kInputDirEmpty);  // a success leaves the text
}

TEST_F(DefaultEventsTest, UnsafeNamesAndKeysAreRefused) {
  const std::string good = Fixture("pov-hat1.diff.lua");
  struct Case {
    std::string key, name, text;
  };
  const Case cases[] = {
      {kStickGuid, "..", texts::kNameInvalid},
      {kStickGuid, ".", texts::kNameInvalid},
      {kStickGuid, "../../escaped", texts::kNameInvalid},
      {kStickGuid, "a\\b", texts::kNameInvalid},
      {kStickGuid, "C:x", texts::kNameInvalid},
      {kStickGuid, "line\nbreak", texts::kNameInvalid},
      {kStickGuid, std::string("nul\0x", 5), texts::kNameInvalid},
      {"../" + kStickGuid, "Vorn", texts::kKeyInvalid},
      {"{" + kStickGuid + "}", "Vorn", texts::kKeyInvalid},
      {kStickGuid.substr(1), "Vorn", texts::kKeyInvalid},
      {"6F1D2B61-D5A0-11CF-BFC7-44455354000G", "Vorn", texts::kKeyInvalid},
      {"6F1D2B61D-5A0-11CF-BFC7-444553540000", "Vorn", texts::kKeyInvalid},
      {"", "Vorn", texts::kKeyInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " / " + c.name);
    EXPECT_EQ(defaults_->ResetDefaultEvents(Dir(), {{c.key, {c.name, good}}}), -1);
    EXPECT_EQ(defaults_->GetLastError(), c.text);
  }
  EXPECT_EQ(FilesBelow(dir_.path()), std::vector<std::string>{});
}

TEST_F(DefaultEventsTest, FailedTargetKeepsTheOldFile) {
  const std::string good = Fixture("pov-hat1.diff.lua");
  EXPECT_EQ(defaults_->ResetDefaultEvents(Dir() + "missing/", {{kStickGuid, {"Vorn", good}}}),
            -1);
  EXPECT_EQ(defaults_->GetLastError(), texts::kTargetOpenFailed);

  const fs::path target = input_dir_ / Target("Vorn", kStickGuid);
  WriteBytes(target, "old bindings");
  int child = RunWithFileSizeLimit(64, [&] {
    if (defaults_->ResetDefaultEvents(Dir(), {{kStickGuid, {"Vorn", good}}}) != -1) return 1;
    return defaults_->GetLastError() == texts::kTargetWriteFailed ? 0 : 2;
  });
  EXPECT_EQ(child, 0);
  EXPECT_EQ(FilesBelow(input_dir_), std::vector<std::string>{Target("Vorn", kStickGuid)});
  EXPECT_EQ(ReadBytes(target), "old bindings");
}

// Another user's link in a shared input folder is not written through.
TEST_F(DefaultEventsTest, AnotherUsersLinkInASharedFolderIsNotWrittenThrough) {
  if (const std::string why = vorn::testing::CannotActAsOtherUser(); !why.empty()) GTEST_SKIP() << why;
  const fs::path mine = dir_.path() / "mine", target = input_dir_ / Target("Vorn", kStickGuid);
  WriteBytes(mine, "mine");
  vorn::testing::MakeFolder(input_dir_.string(), 01777);
  vorn::testing::PlantLink(target.string(), mine.string());
  EXPECT_EQ(defaults_->ResetDefaultEvents(Dir(), {{kStickGuid, {"Vorn", Fixture("pov-hat1.diff.lua")}}}), -1);
  EXPECT_EQ(defaults_->GetLastError(), texts::kTargetOpenFailed);
  EXPECT_EQ(ReadBytes(mine), "mine");
  EXPECT_TRUE(fs::is_symlink(target));
}

// A default that cannot be a binding file does not open, and is not waited on.
TEST_F(DefaultEventsTest, DefaultThatIsNoRegularFileDoesNotOpen) {
  const vorn::testing::HostileFiles hostile(dir_.str());
  const fs::path target = input_dir_ / Target("Vorn", kStickGuid);
  WriteBytes(target, "old bindings");
  for (const std::string& path : hostile.Paths()) {
    SCOPED_TRACE(path);
    int result = 0;
    EXPECT_TRUE(hostile.FinishesInTime(
        [&] { result = defaults_->ResetDefaultEvents(Dir(), {{kStickGuid, {"Vorn", path}}}); }));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(defaults_->GetLastError(), texts::kSourceOpenFailed);
    EXPECT_EQ(ReadBytes(target), "old bindings");
  }
}

TEST_F(DefaultEventsTest, RestoringAFileOntoItselfChangesNothing) {
  const fs::path target = input_dir_ / Target("Vorn", kStickGuid);
  WriteBytes(target, "current bindings");
  struct stat before {}, after {};
  ASSERT_EQ(stat(target.c_str(), &before), 0);
  ASSERT_EQ(defaults_->ResetDefaultEvents(Dir(), {{kStickGuid, {"Vorn", target.string()}}}), 0);
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not even replaced by a copy
  EXPECT_EQ(ReadBytes(target), "current bindings");
  EXPECT_EQ(FilesBelow(input_dir_), std::vector<std::string>{Target("Vorn", kStickGuid)});
}

// Paths arrive in UTF-8 and are opened as they are in both code-page settings; only the
// messages follow the code page.
TEST_F(DefaultEventsTest, Utf8PathsInEitherCodePage) {
  const fs::path chinese = dir_.path() / "输入";
  fs::create_directories(chinese);
  const std::string source = (dir_.path() / "默认.diff.lua").string();
  WriteBytes(source, "defaults");
  for (CodePage cp : {CodePage::Utf8, CodePage::Gbk}) {
    SetAnsiCodePage(cp);
    ASSERT_EQ(defaults_->ResetDefaultEvents(chinese.string() + "/",
                                            {{kStickGuid, {"摇杆", source}}}),
              0);
    EXPECT_EQ(ReadBytes(chinese / Target("摇杆", kStickGuid)), "defaults");
    EXPECT_EQ(defaults_->ResetDefaultEvents(chinese.string() + "/",
                                            {{kStickGuid, {"摇杆", source + ".absent"}}}),
              -1);
    EXPECT_EQ(defaults_->GetLastError(), Utf8ToAnsi(texts::kSourceOpenFailed));
  }
}

}  // namespace
}  // namespace vorn::dcs::test
