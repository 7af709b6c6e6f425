/*
 * Exercises VirtualDeviceConfig and the command text functions against a simulated vJoy install
 * whose tool records each run's arguments and working folder. Each test builds a World, which
 * freezes the system clock and installs the tool. It then checks the exact run sequence: a
 * listing, two resets, the file's commands with " -l" on all but the last, and an enable. Failure
 * cases make the tool vanish after a set number of runs and check which message becomes the last
 * error. One test lets the real clock run to show that both runners stop waiting at their limit.
 */
#include "VirtualDeviceConfig.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "../../platform/tests/HostileFiles.h"
#include "ChildProcess.h"
#include "TempFolder.h"
#include "AtomicFile.h"
#include "Clock.h"
#include "CodePage.h"
#include "ProcessRunner.h"
#include "Registry.h"
#include "TimeLimit.h"
#include "System.h"
#include "VJoySim.h"
#include "VirtualDeviceConfigTexts.h"
#include "VjoyCommands.h"

namespace {

namespace fs = std::filesystem;
namespace vs = vorn::vjoysim;
namespace vf = vorn::vjoyfiles;
namespace text = vorn::virtual_device_config_text;
using Args = std::vector<std::string>;
using SteadyClock = std::chrono::steady_clock;

// Split by the same routine the code under test uses, so the expected listing run matches it word
// for word.
const Args kListArgs = vorn::SplitCommandLine(text::kListCommand);
const Args kResetArgs = {"vJoyConfig", "-r"};
const Args kEnableArgs = {"vJoyConfig", "enable", "on"};
// Matches the subfolder FindVjoyFolder appends for this machine's word size.
const std::string kSubfolder = vorn::IsNative64Bit() ? "x64/" : "x86/";
// What the tool lists for the device that a fresh install has.
const std::string kInstalledListing = "vJoyConfig 1 -f -a X Y Z Rx Ry Rz Sl0 Sl1 -b 8 -p 1\r\n";

long ElapsedMs(SteadyClock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count());
}

// A simulated world, with vJoy and our tool installed unless told otherwise. The system's
// clock stands still meanwhile, so that no run of the tool (slow to start on a loaded
// machine) meets its limit unless a test moves the clock on.
class World {
 public:
  // Sets the manual clock before installing, so the clock stands from the first run on.
  explicit World(bool install = true) {
    vorn::SetManualClock(1000);
    if (install) vs::Install(sim.path(), vorn::testing::BinProgram("vJoyConfig"));
  }
  // Restores the real clock, so the next World or test starts from it.
  ~World() { vorn::ClearManualClock(); }
  std::string File(const std::string& content) {
    std::string path = sim.path() + "/vJoyCfg.bat";
    EXPECT_TRUE(vorn::ReplaceFileText(path, content));
    return path;
  }
  // The argument lists of the recorded runs, in the order the tool wrote them.
  std::vector<Args> Runs() {
    std::vector<Args> runs;
    for (const auto& run : vs::ReadToolRuns(sim.path())) runs.push_back(run.args);
    return runs;
  }
  void SetTool(const vs::ToolBehaviour& behaviour) { vs::WriteToolBehaviour(sim.path(), behaviour); }
  std::map<unsigned, vf::DeviceConfig> Devices() { return vf::ReadConfig(sim.path()).value().devices; }

  vorn::testing::TempSimFolder sim;
};

// Reads the last error through a freshly obtained object, so these checks hold only because the
// text is kept across objects.
std::string LastError() { return NewVornVirtualDeviceConfig()->GetLastError(); }

TEST(VirtualDeviceConfigTest, ToolFolderComesFromTheRegistryOrTheDefault) {
  {
    World world(false);
    EXPECT_EQ(vorn::FindVjoyFolder(), "/opt/vJoy/" + kSubfolder);
    std::string file = vorn::RegistryFile();
    auto set = [&](const std::string& value) {
      ASSERT_TRUE(vorn::WriteRegistryString(file, vorn::RegistryHive::LocalMachine, vorn::kVJoyUninstallKey,
                                            vorn::kVJoyInstallLocationValue, value));
    };
    set("/srv/vJoy/");
    EXPECT_EQ(vorn::FindVjoyFolder(), "/srv/vJoy/" + kSubfolder);
    set(std::string(259, 'a'));
    // 259 characters still fit, and because the value does not end in "/", one is added before the
    // subfolder.
    EXPECT_EQ(vorn::FindVjoyFolder(), std::string(259, 'a') + "/" + kSubfolder);
    set(std::string(260, 'a'));  // no room for its NUL in the value buffer
    EXPECT_EQ(vorn::FindVjoyFolder(), "/opt/vJoy/" + kSubfolder);
  }
  World world;
  EXPECT_EQ(vorn::FindVjoyFolder(), vs::InstallFolder(world.sim.path()) + "/" + kSubfolder);
}

TEST(VirtualDeviceConfigTest, FileEqualToTheListingRunsNothingMore) {
  World world;
  EXPECT_EQ(NewVornVirtualDeviceConfig()->DefaultSettingUp(world.File(kInstalledListing)), 0);
  // The listing equals the file, so nothing is reset or applied.
  EXPECT_EQ(world.Runs(), std::vector<Args>{kListArgs});

  // Without its final line feed the same text counts as different and is applied.
  vs::ClearToolRuns(world.sim.path());
  std::string cut = kInstalledListing.substr(0, kInstalledListing.size() - 1);
  EXPECT_EQ(NewVornVirtualDeviceConfig()->DefaultSettingUp(world.File(cut)), 0);
  // The cut text ends in "\r" with no line feed, so its one command runs to the end and keeps the
  // "\r" in its last argument; being the last command, it gets no " -l".
  std::vector<Args> expected = {kListArgs, kResetArgs, kResetArgs,
                                {"vJoyConfig", "1", "-f", "-a", "X", "Y", "Z", "Rx", "Ry", "Rz", "Sl0", "Sl1", "-b",
                                 "8", "-p", "1\r"},
                                kEnableArgs};
  EXPECT_EQ(world.Runs(), expected);
}

TEST(VirtualDeviceConfigTest, CommandsRunInFileOrderInTheToolsFolder) {
  const std::string crlf = "rem vJoy devices\r\nvJoyConfig 1 -f -a X Y -b 8\r\nvJoyConfig 2 -f -p 2\r\nvJoyConfig 3 -f -b 16\r\n";
  const std::string cases[] = {
      crlf,
      "rem vJoy devices\nvJoyConfig 1 -f -a X Y -b 8\nvJoyConfig 2 -f -p 2\nvJoyConfig 3 -f -b 16\n",
      crlf.substr(0, crlf.size() - 2),  // the last command runs to the end of the file
  };
  for (const std::string& content : cases) {
    World world;
    ASSERT_EQ(NewVornVirtualDeviceConfig()->DefaultSettingUp(world.File(content)), 0) << content;
    // Every command but the last gets " -l" after "-f", whatever the line endings.
    std::vector<Args> expected = {kListArgs,
                                  kResetArgs,
                                  kResetArgs,
                                  {"vJoyConfig", "1", "-f", "-l", "-a", "X", "Y", "-b", "8"},
                                  {"vJoyConfig", "2", "-f", "-l", "-p", "2"},
                                  {"vJoyConfig", "3", "-f", "-b", "16"},
                                  kEnableArgs};
    EXPECT_EQ(world.Runs(), expected) << content;
    // Each run, the listing and resets included, has the tool's own folder as its working folder.
    std::string folder = fs::canonical(vorn::FindVjoyFolder()).string();
    for (const auto& run : vs::ReadToolRuns(world.sim.path())) EXPECT_EQ(run.folder, folder);

    // Each device maps to its axes, button count and hat count, as the commands set them.
    std::map<unsigned, vf::DeviceConfig> devices = {{1, {{"X", "Y"}, 8, 0}}, {2, {{}, 0, 2}}, {3, {{}, 16, 0}}};
    EXPECT_EQ(world.Devices(), devices);
    EXPECT_TRUE(vorn::isVJDExists(3));
    EXPECT_FALSE(vorn::isVJDExists(4));
  }
}

TEST(VirtualDeviceConfigTest, CommandsNeverPassThroughAShell) {
  World world;
  ASSERT_EQ(NewVornVirtualDeviceConfig()->DefaultSettingUp(world.File("vJoyConfig 1 -f -b 8; touch pwned $(touch pwned)\r\n")), 0);
  // The fourth run is the file's command: the semicolon, "$(" and the rest arrive as separate
  // plain arguments.
  EXPECT_EQ(world.Runs().at(3), (Args{"vJoyConfig", "1", "-f", "-b", "8;", "touch", "pwned", "$(touch", "pwned)"}));
  // Neither the tool's folder nor the current one gets the file that a shell would have made.
  EXPECT_FALSE(fs::exists(vorn::FindVjoyFolder() + "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST(VirtualDeviceConfigTest, EveryFailureOfTheCommandFileInOrder) {
  const std::string file = "vJoyConfig 1 -f\r\nvJoyConfig 2 -f\r\nvJoyConfig 3 -f\r\n";
  struct Case {
    bool install;
    uint32_t vanishAfter;  // runs after which the tool disappears
    std::string content;   // "" : no command file
    const char* error;
    size_t runs;
  };
  // Traced for the file's three commands: vanishing after 1 run fails the first reset, after 2 the
  // second (reported as a missing tool), after 3 the first command, and after 6 the final enable,
  // since the listing, two resets and three commands make 6.
  const Case cases[] = {
      {false, 0, file, text::kListingFailed, 0},
      {true, 0, "", text::kFileOpenFailed, 1},
      {true, 0, "rem nothing to do\r\n", text::kNoCommands, 1},
      {true, 1, file, text::kResetFailed, 1},
      {true, 2, file, text::kToolMissing, 2},
      {true, 3, file, text::kConfigureFailed, 3},
      {true, 6, file, text::kToolMissing, 6},
  };
  // Under GBK the stored message is converted, so the check compares it with Utf8ToAnsi of the
  // UTF-8 text.
  vorn::SetAnsiCodePage(vorn::CodePage::Gbk);
  for (const auto& c : cases) {
    World world(c.install);
    world.SetTool({false, 0, c.vanishAfter});
    std::string path = c.content.empty() ? world.sim.path() + "/missing.bat" : world.File(c.content);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(NewVornVirtualDeviceConfig()->DefaultSettingUp(path), -1) << c.error;
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(LastError(), vorn::Utf8ToAnsi(c.error));
    EXPECT_EQ(world.Runs().size(), c.runs) << c.error;
    // Only the cases where the tool could not be started print anything.
    if (c.vanishAfter || !c.install) {
      EXPECT_EQ(printed, vorn::Utf8ToAnsi("错误：2"));  // ENOENT
    }
  }
  vorn::SetAnsiCodePage(vorn::CodePage::Utf8);

  // A success keeps the last failure's text.
  const std::string before = LastError();
  World world;
  ASSERT_EQ(NewVornVirtualDeviceConfig()->DefaultSettingUp(world.File(kInstalledListing)), 0);
  EXPECT_EQ(LastError(), before);
}

// What cannot be a command file is refused as a file that does not open, without waiting
// on it and before anything is reset.
TEST(VirtualDeviceConfigTest, CommandFileThatIsNoRegularFileDoesNotOpen) {
  World world;
  const vorn::testing::HostileFiles hostile(world.sim.path());
  for (const std::string& path : hostile.Paths()) {
    SCOPED_TRACE(path);
    vs::ClearToolRuns(world.sim.path());
    int result = 0;
    EXPECT_TRUE(hostile.FinishesInTime([&] { result = NewVornVirtualDeviceConfig()->DefaultSettingUp(path); }));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(LastError(), text::kFileOpenFailed);
    // Only the listing ran: the file is refused after it and before any reset.
    EXPECT_EQ(world.Runs(), std::vector<Args>{kListArgs});
  }
}

// A file that cannot be a command file, one command per device of at most 16, is refused
// whole before the tool runs at all: each command costs a run of the tool.
TEST(VirtualDeviceConfigTest, CommandFileBeyondTheDevicesIsRefusedBeforeAnythingRuns) {
  // Builds a remark line, then count commands for ids 1 onward, each with " -b 8", then the tail.
  auto lines = [](int count, const std::string& tail = "") {
    std::string content = "rem devices\r\n";
    for (int id = 1; id <= count; ++id) content += "vJoyConfig " + std::to_string(id) + " -f -b 8\r\n";
    return content + tail;
  };
  struct Case {
    std::string content;
    bool refused;
  };
  // The command line of the two long cases is 19 + 1005 = 1024 characters, which is refused, or
  // 1023, which is applied; the NUL case is built from an explicit length of 23 so that the NUL
  // stays in the string.
  const Case cases[] = {
      {lines(17), true},
      {lines(16, "vJoyConfig 1 -f"), true},                             // the 17th without its line end
      {lines(1, std::string("vJoyConfig 2 -f\0 -b 8\r\n", 23)), true},  // a NUL would cut it
      {lines(1, "vJoyConfig 2 -f -b " + std::string(1005, '8') + "\r\n"), true},
      {lines(1, "vJoyConfig 2 -f -b " + std::string(1004, '8') + "\r\n"), false},
      {lines(16), false},
  };
  for (const Case& c : cases) {
    World world;
    const int result = NewVornVirtualDeviceConfig()->DefaultSettingUp(world.File(c.content));
    if (c.refused) {
      EXPECT_EQ(result, -1) << c.content.size();
      EXPECT_EQ(LastError(), text::kFileOpenFailed);
      // Refused cases run nothing at all, not even the listing.
      EXPECT_EQ(world.Runs(), std::vector<Args>{}) << c.content.size();
    } else {
      EXPECT_EQ(result, 0) << c.content.size();
      // Applied cases run the listing, two resets and the enable, besides one run per command.
      EXPECT_EQ(world.Runs().size(), vorn::SplitVjoyCommands(c.content).size() + 4) << c.content.size();
    }
  }
}

TEST(VirtualDeviceConfigTest, ConfigureDevicesBuildsTheCommandsOfTheSettings) {
  World world;
  // Settings give the id, axis indices, button count and hat count; ids are written one higher.
  std::list<VirtualDeviceSetting> settings = {{0, {0, 1, 2}, 32, 0}, {1, {}, 0, 4}};
  ASSERT_EQ(NewVornVirtualDeviceConfig()->ConfigureDevices(settings), 0);
  // ConfigureDevices runs no listing: it resets, disables, writes each device and enables again.
  std::vector<Args> expected = {kResetArgs,
                                {"vJoyConfig", "enable", "off"},
                                {"vJoyConfig", "1", "-f", "-l", "-a", "X", "Y", "Z", "-b", "32"},
                                {"vJoyConfig", "2", "-f", "-p", "4"},
                                kEnableArgs};
  EXPECT_EQ(world.Runs(), expected);
  std::map<unsigned, vf::DeviceConfig> devices = {{1, {{"X", "Y", "Z"}, 32, 0}}, {2, {{}, 0, 4}}};
  EXPECT_EQ(world.Devices(), devices);
  EXPECT_TRUE(vf::ReadConfig(world.sim.path())->enabled);

  std::string command;
  // Indices 3 to 7 name Rx to Sl1, and a setting that is not last gets " -l".
  ASSERT_TRUE(vorn::SettingCommand({4, {3, 4, 5, 6, 7}, 0, 0}, false, command));
  EXPECT_EQ(command, "vJoyConfig 5 -f -l -a Rx Ry Rz Sl0 Sl1");

  // An axis index outside 0 to 7 fails before anything runs.
  vs::ClearToolRuns(world.sim.path());
  for (int axis : {8, -1}) {
    // The first setting is valid, yet the second's axis fails the whole call before any run.
    std::list<VirtualDeviceSetting> bad = {{0, {0}, 8, 0}, {1, {axis}, 0, 0}};
    EXPECT_EQ(NewVornVirtualDeviceConfig()->ConfigureDevices(bad), -1);
    EXPECT_EQ(LastError(), text::kConfigureFailed);
  }
  EXPECT_TRUE(world.Runs().empty());
  EXPECT_EQ(world.Devices(), devices);

  // With no device left the listing still answers, so a command file can be applied.
  ASSERT_EQ(NewVornVirtualDeviceConfig()->ConfigureDevices({}), 0);
  EXPECT_TRUE(world.Devices().empty());
  ASSERT_EQ(NewVornVirtualDeviceConfig()->DefaultSettingUp(world.File("vJoyConfig 2 -f -b 4\r\n")), 0);
  EXPECT_EQ(world.Devices(), (std::map<unsigned, vf::DeviceConfig>{{2, {{}, 4, 0}}}));

  // With no tool installed the first run cannot start; its printed errno is captured and dropped.
  World empty(false);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(NewVornVirtualDeviceConfig()->ConfigureDevices(settings), -1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(LastError(), text::kToolMissing);
}

TEST(VirtualDeviceConfigTest, SilentOrSleepingToolDoesNotHang) {
  World world;
  // A silent tool ends the run as it ends: the clock stands, so no limit can.
  world.SetTool({true, 0, 0});
  EXPECT_EQ(NewVornVirtualDeviceConfig()->DefaultSettingUp(world.File(kInstalledListing)), -1);
  EXPECT_EQ(LastError(), text::kListingFailed);
  std::string output = "untouched";
  EXPECT_EQ(vorn::RunVjoyConfigCaptured(vorn::FindVjoyFolder(), text::kListCommand, output), -1);
  EXPECT_EQ(LastError(), text::kReadFailed);

  // A sleeping one meets the limits, on the real clock.
  vorn::ClearManualClock();
  // The tool now sleeps 3300 ms, past the 3000 ms limit of each run.
  world.SetTool({false, 3300, 0});
  auto start = SteadyClock::now();
  EXPECT_EQ(vorn::RunVjoyConfigCaptured(vorn::FindVjoyFolder(), text::kListCommand, output), -1);
  EXPECT_EQ(LastError(), text::kReadFailed);
  EXPECT_EQ(vorn::RunVjoyConfig(vorn::FindVjoyFolder(), text::kResetCommand), 0);
  long elapsed = ElapsedMs(start);
  // Two runs, each stopped at 3000 ms, take about 6000 ms; 5900 is the lowest the test accepts.
  EXPECT_GE(elapsed, 5900);
  EXPECT_LT(elapsed, 5900 + vorn::testing::LimitMs(1600));  // the two waits, then slack
  // Both tools run on unobserved and are reaped when they end.
  while (vorn::UnreapedChildren() != 0 && ElapsedMs(start) < 12000)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(vorn::UnreapedChildren(), 0u);
  EXPECT_TRUE(world.Devices().empty());  // the sleeping reset did its work in the end
}

TEST(VjoyCommandsTest, SplittingAndTheLoopFlag) {
  struct Case {
    std::string content;
    std::vector<std::string> commands;
  };
  // Text before the first "vJoyConfig" and blank lines are skipped. A second "vJoyConfig" on the
  // same line stays in the first command, since the search resumes at the line feed. Of "\r\r\n",
  // only the last "\r" is dropped.
  const Case cases[] = {
      {"", {}},
      {"vJoyConfig -r", {"vJoyConfig -r"}},
      {"x vJoyConfig 1 -f\r\n\r\nvJoyConfig 2 -f\r\n", {"vJoyConfig 1 -f", "vJoyConfig 2 -f"}},
      {"vJoyConfig 1 -f\nvJoyConfig 2 -f\r\nvJoyConfig 3", {"vJoyConfig 1 -f", "vJoyConfig 2 -f", "vJoyConfig 3"}},
      {"vJoyConfig 1 vJoyConfig 2\r\n", {"vJoyConfig 1 vJoyConfig 2"}},
      {"vJoyConfig 1 -f\r\r\n", {"vJoyConfig 1 -f\r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(vorn::SplitVjoyCommands(c.content), c.commands) << c.content;
  EXPECT_EQ(vorn::WithLoopFlag("vJoyConfig 1 -f -a X"), "vJoyConfig 1 -f -l -a X");
  // A trailing "-f" gets " -l" at the very end.
  EXPECT_EQ(vorn::WithLoopFlag("vJoyConfig 1 -a X -f"), "vJoyConfig 1 -a X -f -l");
  EXPECT_EQ(vorn::WithLoopFlag("vJoyConfig 1 -a X"), "vJoyConfig 1 -a X");
}

}  // namespace
