#include <gtest/gtest.h>
#include <spawn.h>

#include <cstring>

#include "CodePage.h"
#include "DcsTestSupport.h"
#include "EventsBindingTexts.h"
#include "OtherUser.h"
#include "VornEventsBinding.h"

extern char** environ;

namespace vorn::dcs::test {
namespace {

const std::string kModule = "FA-18C_hornet";
const std::string kDevice = "Vorn Stick";
const GUID kGuid = {0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const std::string kFileName = "Vorn Stick {6F1D2B61-D5A0-11CF-BFC7-444553540000}.diff.lua";
const BindingIndexMap kDefaultAxes = {{"Pitch", {1}}, {"Roll", {0}}, {"Rudder", {5}}, {"Thrust", {2}}};

// Runs a program with USERPROFILE replaced; its exit status, or -1.
int RunWithProfile(const std::vector<std::string>& args, const std::string& profile) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "USERPROFILE=", 12) != 0) env.push_back(*e);
  env.push_back("USERPROFILE=" + profile);
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(joystick_);
    EventCategoryMap axes, keys;
    ASSERT_EQ(binding_->ReadEvents(TestData("binding/events.xml").string(), axes, keys), 0)
        << binding_->GetLastError();
  }
  void TearDown() override { SetAnsiCodePage(CodePage::Utf8); }

  int Bind(const BindingIndexMap& axes, const BindingIndexMap& buttons = {},
           const PovBindingMap& povs = {}, const std::string& device = kDevice,
           const std::string& module = kModule) {
    return binding_->Binding(device, module, kGuid, axes, buttons, povs);
  }
  std::string Written() const { return ReadBytes(joystick_ / kFileName); }

  VornEventsBinding* binding_ = NewVornEventsBinding("DCS");
  TempDir profile_;
  ScopedEnv profile_env_{"USERPROFILE", profile_.str().c_str()};
  fs::path joystick_ = profile_.path() / "Saved Games/DCS/Config/Input" / kModule / "joystick";
};

// The tool writes each case under a fresh profile; the file must equal the checked-in one.
TEST_F(BindingTest, ToolWritesTheGoldenFiles) {
  const char* bin = std::getenv("VORN_BIN");
  ASSERT_NE(bin, nullptr);
  for (const char* name :
       {"all-empty", "axes-default", "pitch-axis3", "button-pov-merged", "pov-hat1"}) {
    SCOPED_TRACE(name);
    TempDir profile;
    const fs::path folder = profile.path() / "Saved Games/DCS/Config/Input" / kModule / "joystick";
    fs::create_directories(folder);
    const std::string casePath = TestData(std::string("binding/") + name + ".json").string();
    ASSERT_EQ(RunWithProfile({std::string(bin) + "/dcs-binding", casePath}, profile.str()), 0);
    EXPECT_EQ(FilesBelow(profile.path()),
              std::vector<std::string>{(fs::path("Saved Games/DCS/Config/Input") / kModule /
                                        "joystick" / kFileName).string()});
    EXPECT_EQ(ReadBytes(folder / kFileName),
              ReadBytes(TestData(std::string("binding/") + name + ".diff.lua")));
  }
}

TEST_F(BindingTest, SameBindingsGiveTheSameBytesWhateverTheMapOrder) {
  BindingIndexMap forward, backward;
  backward.reserve(64);
  const char* names[] = {"Gun Trigger", "Weapon Release", "Flaps", "Gear", "Hook"};
  for (uint32_t i = 0; i < 5; ++i) forward[names[i]] = {i, i + 7};
  for (int i = 4; i >= 0; --i) backward[names[i]] = forward[names[i]];
  PovBindingMap povs = {{"Gear", {{1, 4500}}}, {"View Left slow", {{0, 27000}, {2, 0}}}};
  ASSERT_EQ(Bind({{"Pitch", {3, 1}}}, forward, povs), 0) << binding_->GetLastError();
  const std::string first = Written();
  ASSERT_EQ(Bind({{"Pitch", {3, 1}}}, backward, povs), 0);
  EXPECT_EQ(Written(), first);
  // Common inputs are taken out one for one; Gear's hat comes after its buttons.
  EXPECT_NE(first.find("\t\t\t\t[3] = { \r\n\t\t\t\t\t[\"key\"] = \"JOY_BTN_POV2_UR\",\r\n"),
            std::string::npos);
  EXPECT_NE(first.find("\t\t\t[\"added\"] = {\r\n\t\t\t\t[1] = { \r\n\t\t\t\t\t[\"key\"] = "
                       "\"JOY_BTN_POV3_U\",\r\n\t\t\t\t},\r\n\t\t\t},\r\n\t\t\t[\"name\"] = "
                       "\"View Left slow\",\r\n\t\t},"),
            std::string::npos);
}

// A button bound to the command of a default hat direction: one entry adds the button and
// removes the default, and the default is not listed again on its own.
TEST_F(BindingTest, ButtonTakesOverADefaultPovCommand) {
  ASSERT_EQ(Bind(kDefaultAxes, {{"View Up slow", {3}}}), 0) << binding_->GetLastError();
  const std::string text = Written();
  const std::string entry =
      "\t\t[\"d36pnilunilcdnil\"] = {\r\n"
      "\t\t\t[\"added\"] = {\r\n\t\t\t\t[1] = { \r\n\t\t\t\t\t[\"key\"] = \"JOY_BTN4\",\r\n"
      "\t\t\t\t},\r\n\t\t\t},\r\n"
      "\t\t\t[\"name\"] = \"View Up slow\",\r\n"
      "\t\t\t[\"removed\"] = {\r\n\t\t\t\t[1] = { \r\n"
      "\t\t\t\t\t[\"key\"] = \"JOY_BTN_POV1_U\",\r\n\t\t\t\t},\r\n\t\t\t},\r\n"
      "\t\t},\r\n";
  EXPECT_NE(text.find(entry), std::string::npos) << text;
  EXPECT_EQ(text.find("View Up slow"), text.rfind("View Up slow"));
}

TEST_F(BindingTest, InputKeysAtTheEndsOfTheirRanges) {
  ASSERT_EQ(Bind({{"Pitch", {7}}, {"Roll", {0}}}, {{"Fire", {4294967295u}}},
                 {{"Look", {{0, 4501}, {4294967295u, 35999}}}}),
            0)
      << binding_->GetLastError();
  const std::string text = Written();
  for (const char* key : {"\"JOY_SLIDER2\"", "\"JOY_BTN4294967296\"", "\"JOY_BTN_POV1_UR\"",
                          "\"JOY_BTN_POV4294967296_UL\""})
    EXPECT_NE(text.find(key), std::string::npos) << key;
}

// The checks keep their order: emptiness of axes, buttons, POVs, then the ranges, then the
// names; the first problem ends the call and nothing is written.
TEST_F(BindingTest, ValidationTextsInTheirOrder) {
  auto event = [](const std::string& name, const char* ending) {
    return std::string(texts::kEventPrefix) + name + ending;
  };
  struct Case {
    BindingIndexMap axes, buttons;
    PovBindingMap povs;
    std::string module;
    std::string text;
  };
  const Case cases[] = {
      {{{"b", {}}, {"a", {}}}, {{"Fire", {}}}, {{"Look", {}}}, kModule,
       event("a", texts::kAxisEmpty)},
      {{{"Pitch", {9}}}, {{"Fire", {}}}, {{"Look", {}}}, kModule,
       event("Fire", texts::kButtonEmpty)},
      {{{"Pitch", {9}}}, {}, {{"Look", {}}}, kModule, event("Look", texts::kPovEmpty)},
      {{{"Pitch", {1, 8}}}, {}, {{"Look", {{0, 36000}}}}, kModule,
       event("Pitch", texts::kAxisOutOfRange)},
      {kDefaultAxes, {}, {{"Look", {{0, 0}, {0, 36000}}}}, "..",
       event("Look", texts::kPovOutOfRange)},
      {kDefaultAxes, {}, {}, "..", texts::kBadModuleName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Bind(c.axes, c.buttons, c.povs, kDevice, c.module), -1);
    EXPECT_EQ(binding_->GetLastError(), c.text);
    EXPECT_TRUE(FilesBelow(profile_.path()).empty());
  }
}

TEST_F(BindingTest, NamesThatWouldLeaveTheFolderAreRefused) {
  const std::string unsafe[] = {"",    ".",   "..",     "../FA-18C_hornet", "a/b",
                                "a\\b", "C:",  "a\nb",  "tab\there",        "del\x7f",
                                std::string("nul\0x", 5)};
  fs::create_directories(profile_.path() / "Saved Games/DCS/Config/Input/joystick");
  for (const std::string& name : unsafe) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Bind(kDefaultAxes, {}, {}, kDevice, name), -1);
    EXPECT_EQ(binding_->GetLastError(), texts::kBadModuleName);
    EXPECT_EQ(Bind(kDefaultAxes, {}, {}, name, kModule), -1);
    EXPECT_EQ(binding_->GetLastError(), texts::kBadDeviceName);
  }
  EXPECT_TRUE(FilesBelow(profile_.path()).empty());
}

TEST_F(BindingTest, NamesAreLuaStringLiterals) {
  const std::string evil = "Evil\", os.execute(\"x\") --\\\r\n\x01" "9]]";
  ASSERT_EQ(Bind(kDefaultAxes, {{evil, {0}}}), 0) << binding_->GetLastError();
  const std::string text = Written();
  EXPECT_NE(text.find("\t\t\t[\"name\"] = \"Evil\\\", os.execute(\\\"x\\\") --\\\\\\r\\n\\0019]]\",\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("\x01"), std::string::npos);
}

TEST_F(BindingTest, GbkNamesWriteAUtf8FileNameAndGbkText) {
  SetAnsiCodePage(CodePage::Gbk);
  // 淺 ends in the byte of a backslash in GBK: it is a name, not a separator, and in the Lua
  // text the byte is escaped so that DCS reads the same bytes back.
  const std::string device = Utf8ToAnsi("淺摇杆");
  const std::string event = Utf8ToAnsi("开火");
  ASSERT_EQ(device.substr(0, 2), "\x9C\\");
  ASSERT_EQ(Bind(kDefaultAxes, {{device, {2}}, {event, {1}}}, {}, device), 0)
      << AnsiToUtf8(binding_->GetLastError());
  const std::string text =
      ReadBytes(joystick_ / "淺摇杆 {6F1D2B61-D5A0-11CF-BFC7-444553540000}.diff.lua");
  EXPECT_NE(text.find("[\"name\"] = \"" + event + "\","), std::string::npos);
  EXPECT_NE(text.find("[\"name\"] = \"\x9C\\\\" + device.substr(2) + "\","), std::string::npos);

  EXPECT_EQ(Bind({{event, {}}}), -1);
  EXPECT_EQ(binding_->GetLastError(),
            Utf8ToAnsi(texts::kEventPrefix) + event + Utf8ToAnsi(texts::kAxisEmpty));
  EXPECT_EQ(Bind(kDefaultAxes, {}, {}, "\xFF\xFF"), -1);  // not GBK text
  EXPECT_EQ(binding_->GetLastError(), Utf8ToAnsi(texts::kBadDeviceName));
}

TEST_F(BindingTest, NoProfileFolderIsAFailure) {
  ScopedEnv noProfile("USERPROFILE", nullptr);
  ScopedEnv noHome("HOME", nullptr);
  EXPECT_EQ(Bind(kDefaultAxes), -1);
  EXPECT_EQ(binding_->GetLastError(), texts::kNoUserProfile);
}

TEST_F(BindingTest, FailedWritesKeepTheOldFile) {
  // Missing module folder: nothing to open.
  EXPECT_EQ(Bind(kDefaultAxes, {}, {}, kDevice, "F-16C_50"), -1);
  EXPECT_EQ(binding_->GetLastError(), std::string(texts::kWriteFailed) + std::to_string(ENOENT));

  // A full disk: the write fails after the open; the old file stays as it was.
  WriteBytes(joystick_ / kFileName, "old bindings");
  int child = RunWithFileSizeLimit(64, [&] {
    if (Bind({}) != -1) return 1;
    return binding_->GetLastError() == texts::kWriteFailed + std::to_string(EFBIG) ? 0 : 2;
  });
  EXPECT_EQ(child, 0);
  EXPECT_EQ(FilesBelow(joystick_), std::vector<std::string>{kFileName});
  EXPECT_EQ(Written(), "old bindings");

  // The target cannot be replaced: the new file is removed again.
  fs::remove(joystick_ / kFileName);
  fs::create_directory(joystick_ / kFileName);
  WriteBytes(joystick_ / kFileName / "inside", "x");
  EXPECT_EQ(Bind({}), -1);
  EXPECT_EQ(binding_->GetLastError(), texts::kWriteFailed + std::to_string(EISDIR));
  EXPECT_EQ(FilesBelow(joystick_), std::vector<std::string>{kFileName + "/inside"});
}

// Another user's link in a shared joystick folder is not written through: the save fails
// as an open the system refuses.
TEST_F(BindingTest, AnotherUsersLinkInASharedFolderIsNotWrittenThrough) {
  if (const std::string why = vorn::testing::CannotActAsOtherUser(); !why.empty()) GTEST_SKIP() << why;
  const fs::path mine = profile_.path() / "mine";
  WriteBytes(mine, "mine");
  vorn::testing::MakeFolder(joystick_.string(), 01777);
  vorn::testing::PlantLink((joystick_ / kFileName).string(), mine.string());
  EXPECT_EQ(Bind(kDefaultAxes), -1);
  EXPECT_EQ(binding_->GetLastError(), texts::kWriteFailed + std::to_string(EACCES));
  EXPECT_EQ(ReadBytes(mine), "mine");
  EXPECT_TRUE(fs::is_symlink(joystick_ / kFileName));
}

// Every file name up to the file system's 255 bytes can be written; one past it cannot.
TEST_F(BindingTest, DeviceNamesUpToTheFileNameLimitAreWritten) {
  const std::string ending = " {6F1D2B61-D5A0-11CF-BFC7-444553540000}.diff.lua";
  for (size_t length : {size_t{200}, 255 - ending.size()}) {
    const std::string device(length, 'D');
    ASSERT_EQ(Bind(kDefaultAxes, {}, {}, device), 0) << binding_->GetLastError();
    EXPECT_EQ(ReadBytes(joystick_ / (device + ending)).substr(0, 14), "local diff = {");
  }
  EXPECT_EQ(Bind(kDefaultAxes, {}, {}, std::string(256 - ending.size(), 'D')), -1);
  EXPECT_EQ(binding_->GetLastError(), texts::kWriteFailed + std::to_string(ENAMETOOLONG));
  EXPECT_EQ(FilesBelow(joystick_).size(), 2u);
}

// A list that fails half way has still taught the table its first events.
TEST_F(BindingTest, EventsReadBeforeAFailureGiveTheirCodes) {
  const TempDir lists;
  WriteBytes(lists.path() / "cut.xml",
             R"(<Root><Key><Event dcs_code="d77cut" name="Cut Event"/></Key></Root>)");
  EventCategoryMap axes, keys;
  ASSERT_EQ(binding_->ReadEvents((lists.path() / "cut.xml").string(), axes, keys), -1);
  ASSERT_EQ(Bind(kDefaultAxes, {{"Cut Event", {0}}}), 0);
  EXPECT_NE(Written().find("\t\t[\"d77cut\"] = {\r\n"), std::string::npos);
  EXPECT_EQ(binding_->GetLastError(), texts::kNoAxis);  // a success leaves the text
}

}  // namespace
}  // namespace vorn::dcs::test
