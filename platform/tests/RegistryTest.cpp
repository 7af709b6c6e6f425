#include "Registry.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "AtomicFile.h"
#include "CodePage.h"
#include "HostileFiles.h"
#include "TempFolder.h"
#include "UinputVJoy.h"
#include "VJoyDriver.h"

namespace vorn {
namespace {

// Mixed case on purpose, so the tests that spell it otherwise check case-insensitive matching.
constexpr char kKey[] = "SOFTWARE\\Vendor\\Product";

class RegistryTest : public ::testing::Test {
 protected:
  // ValuesComeInTheAnsiCodePage switches to GBK; without this reset, later tests would read
  // converted values.
  void TearDown() override { SetAnsiCodePage(CodePage::Utf8); }
  std::string Read(const std::string& key, const std::string& name, size_t maxBytes = 260) {
    std::string value = "untouched";
    return ReadRegistryString(RegistryHive::LocalMachine, key, name, value, maxBytes) ? value : "<none>";
  }
  // Points VORN_SIM at a fresh folder for each test and removes it afterwards, so every test
  // starts with no registry file.
  testing::TempSimFolder sim;
};

TEST_F(RegistryTest, ReadsWhatWasWrittenIgnoringCase) {
  ASSERT_EQ(RegistryFile(), SimRegistryFile(sim.path()));
  EXPECT_EQ(Read(kKey, "InstallLocation"), "<none>");  // no file yet
  ASSERT_TRUE(WriteRegistryString(RegistryFile(), RegistryHive::LocalMachine, kKey, "InstallLocation", "/opt/x"));
  // This must replace the first write rather than add a second value beside it, for the reads
  // below to give /opt/y.
  ASSERT_TRUE(WriteRegistryString(RegistryFile(), RegistryHive::LocalMachine, "software\\VENDOR\\product",
                                  "installlocation", "/opt/y"));  // same value, other spelling
  EXPECT_EQ(Read(kKey, "InstallLocation"), "/opt/y");
  EXPECT_EQ(Read("SOFTWARE\\VENDOR\\PRODUCT", "installLOCATION"), "/opt/y");
  EXPECT_EQ(Read(kKey, "Other"), "<none>");
  // A value under a subkey is not visible from its parent key.
  EXPECT_EQ(Read("SOFTWARE\\Vendor", "InstallLocation"), "<none>");
  std::string value;
  EXPECT_FALSE(ReadRegistryString(RegistryHive::CurrentUser, kKey, "InstallLocation", value));
}

TEST_F(RegistryTest, ValuesThatDoNotFitOrAreNoStringsAreUnreadable) {
  ASSERT_TRUE(ReplaceFileText(RegistryFile(), R"({"HKEY_LOCAL_MACHINE": {"K": {"n": 5, "s": "abcd"}}})"));
  // A number is not a string, so the read fails although the value exists.
  EXPECT_EQ(Read("K", "n"), "<none>");
  EXPECT_EQ(Read("K", "s", 5), "abcd");  // four bytes and the NUL
  EXPECT_EQ(Read("K", "s", 4), "<none>");
  // Presence alone: any type, any length.
  EXPECT_TRUE(RegistryValueExists(RegistryHive::LocalMachine, "k", "N"));
  EXPECT_TRUE(RegistryValueExists(RegistryHive::LocalMachine, "K", "s"));
  EXPECT_FALSE(RegistryValueExists(RegistryHive::LocalMachine, "K", "t"));
  EXPECT_FALSE(RegistryValueExists(RegistryHive::CurrentUser, "K", "s"));
  // A file that is no registry is neither read nor overwritten.
  ASSERT_TRUE(ReplaceFileText(RegistryFile(), "not json"));
  EXPECT_EQ(Read("K", "s"), "<none>");
  EXPECT_FALSE(WriteRegistryString(RegistryFile(), RegistryHive::LocalMachine, "K", "s", "x"));
}

TEST_F(RegistryTest, ValuesComeInTheAnsiCodePage) {
  ASSERT_TRUE(WriteRegistryString(RegistryFile(), RegistryHive::LocalMachine, kKey, "Path", "/opt/中文"));
  SetAnsiCodePage(CodePage::Gbk);
  // The stored UTF-8 text is converted to GBK on read, so the expected bytes go through the same
  // conversion.
  EXPECT_EQ(Read(kKey, "Path"), Utf8ToAnsi("/opt/中文"));
  ASSERT_TRUE(WriteRegistryString(RegistryFile(), RegistryHive::LocalMachine, kKey, "Path", "/opt/\xE2\x98\x83"));
  EXPECT_EQ(Read(kKey, "Path"), "<none>");  // no GBK form
}

TEST(RegistryFileTest, WithoutASimulatedWorldTheUsersConfigFolderServesTheRegistryAndVJoyAlike) {
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  } saved[] = {{"VORN_SIM", {}}, {"XDG_CONFIG_HOME", {}}, {"HOME", {}}};
  // Keeps the variables the cases change, leaving absent ones empty, so they can be restored or
  // unset at the end.
  for (Saved& v : saved)
    if (const char* now = std::getenv(v.name)) v.value = now;
  unsetenv("VORN_SIM");
  struct Case {
    const char* xdg;
    const char* home;
    const char* folder;  // "" when there is none
  };
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules say; without a
  // home there is no folder at all, never one at the root.
  const Case cases[] = {
      {"/tmp/cfg", "/home/u", "/tmp/cfg/vorn"}, {"/tmp/cfg", nullptr, "/tmp/cfg/vorn"},
      {nullptr, "/home/u", "/home/u/.config/vorn"}, {"", "/home/u", "/home/u/.config/vorn"},
      {"cfg", "/home/u", "/home/u/.config/vorn"}, {"cfg", nullptr, ""},
      {nullptr, nullptr, ""}, {nullptr, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("XDG_CONFIG_HOME=") + (c.xdg ? c.xdg : "(unset)") + " HOME=" + (c.home ? c.home : "(unset)"));
    c.xdg ? setenv("XDG_CONFIG_HOME", c.xdg, 1) : unsetenv("XDG_CONFIG_HOME");
    c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
    // The registry is registry.json inside the folder; where there is no folder it has no path at
    // all, the empty string.
    EXPECT_EQ(RegistryFile(), *c.folder ? std::string(c.folder) + "/registry.json" : "");
    EXPECT_EQ(linuxhid::UserVJoyFolder(), c.folder);
  }
  for (const Saved& v : saved) v.value ? setenv(v.name, v.value->c_str(), 1) : unsetenv(v.name);
}

// A registry file that is no regular file reads as empty, without waiting on it, and is
// never replaced.
TEST_F(RegistryTest, FileThatIsNoRegularFileIsNeitherWaitedOnNorReplaced) {
  // A FIFO at the registry's path: opening it to read would block until a writer appears.
  ASSERT_EQ(::mkfifo(RegistryFile().c_str(), 0600), 0);
  bool read = true, written = true;
  // Both calls must return within FinishesInTime's limit rather than hang on the FIFO.
  EXPECT_TRUE(testing::FinishesInTime(
      [&] {
        read = RegistryValueExists(RegistryHive::LocalMachine, kKey, "InstallLocation");
        written = WriteRegistryString(RegistryFile(), RegistryHive::LocalMachine, kKey, "InstallLocation", "/x");
      },
      RegistryFile()));
  EXPECT_FALSE(read);
  EXPECT_FALSE(written);
  struct stat st {};
  ASSERT_EQ(::stat(RegistryFile().c_str(), &st), 0);
  // The FIFO is still there, so the write did not replace it with a regular file.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// No fixture here: with VORN_SIM unset, the user's config folder is pointed at a fresh temporary
// folder through XDG_CONFIG_HOME.
TEST(RegistryStandIn, VJoysInstallLocationIsTheShippedToolsFolderUnlessTheFileNamesOne) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/vorn-registry-XXXXXX";
  const std::string home = mkdtemp(pattern);
  unsetenv("VORN_SIM");
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  auto read = [] {
    std::string value = "<none>";
    ReadRegistryString(RegistryHive::LocalMachine, kVJoyUninstallKey, kVJoyInstallLocationValue, value);
    return value;
  };
  // The tests lie beside the libraries and the tool, in the build's output folder.
  const fs::path shipped = fs::canonical("/proc/self/exe").parent_path() / "vJoy";
  ASSERT_TRUE(fs::is_regular_file(shipped / "x64/vJoyConfig.exe")) << "vJoyConfig not built beside the tests";
  EXPECT_EQ(read(), shipped.string());
  EXPECT_TRUE(RegistryValueExists(RegistryHive::LocalMachine, kVJoyUninstallKey, kVJoyInstallLocationValue));
  EXPECT_FALSE(RegistryValueExists(RegistryHive::CurrentUser, kVJoyUninstallKey, kVJoyInstallLocationValue));
  EXPECT_FALSE(RegistryValueExists(RegistryHive::LocalMachine, kVJoyUninstallKey, "DisplayName"));
  // A value in the file wins.
  ASSERT_TRUE(WriteRegistryString(RegistryFile(), RegistryHive::LocalMachine, kVJoyUninstallKey, "installlocation",
                                  "/opt/vJoy"));
  // The value written under a lowercase name replaces the default.
  EXPECT_EQ(read(), "/opt/vJoy");
  {
    // A simulated world has only its own values.
    testing::TempSimFolder sim;
    // Entering a world hides both the user's file and the shipped default; leaving the scope
    // unsets VORN_SIM again.
    EXPECT_EQ(read(), "<none>");
  }
  unsetenv("XDG_CONFIG_HOME");
  fs::remove_all(home);
}

}  // namespace
}  // namespace vorn
