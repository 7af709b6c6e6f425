// The command lines of the stand-in programs as a user meets them: help asked for, wrong
// lines, and the vJoy configuration tool keeping a configuration it cannot read.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "OtherUser.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string Read(const fs::path& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Text nested 100,000 deep between head and tail, kept for the life of the process.
const char* Deep(const std::string& head, const std::string& tail) {
  static std::deque<std::string> texts;  // never moves what it holds
  texts.push_back(head + std::string(100000, '[') + std::string(100000, ']') + tail);
  return texts.back().c_str();
}

class ToolCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorn-tools-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Runs a program of the build with shell-word arguments, without VORN_SIM and with the
  // user's configuration folder inside the test's folder; `env` adds variables.
  Outcome Tool(const std::string& program, const std::string& args, const std::string& env = "") {
    const fs::path out = folder_ / "out.txt", err = folder_ / "err.txt";
    const std::string command = "env -u VORN_SIM XDG_CONFIG_HOME='" + Config().string() + "' " + env + " '" +
                                std::getenv("VORN_BIN") + "/" + program + "' " + args + " >'" + out.string() +
                                "' 2>'" + err.string() + "' </dev/null";
    int status = std::system(command.c_str());
    Outcome run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(out), Read(err)};
    fs::remove(out);
    fs::remove(err);
    return run;
  }
  fs::path Config() const { return folder_ / "config"; }
  fs::path VJoyConfigFile() const { return Config() / "vorn/vjoy/config.json"; }

  fs::path folder_;
};

TEST_F(ToolCommandLineTest, HelpGoesToStandardOutputAndWrongLinesToStandardErrorWithStatus2) {
  struct Case {
    const char* program;
    const char* usage;  // how the usage text begins
    std::vector<std::string> wrong;
  };
  const Case cases[] = {
      {"vorn-devsim", "usage: vorn-devsim --dir DIR --scenario FILE\n",
       {"", "--bogus", "--dir", "ctl", "--linux"}},
      {"vJoyConfig", "usage: vJoyConfig -t [-c ID...]\n",
       {"", "-x", "-r 1", "enable maybe", "0 -f", "17", "1 -a W", "1 -b 129", "1 -p 5", "1 -b", "1 -q", "-t 17"}},
      {"vornhid-probe", "usage: vornhid-probe [--seconds N]", {"--bogus", "--seconds", "-x"}},
  };
  for (const Case& c : cases) {
    for (const char* help : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(c.program) + " " + help);
      Outcome run = Tool(c.program, help);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out.rfind(c.usage, 0), 0u) << run.out;
      EXPECT_EQ(run.err, "");
    }
    for (const std::string& args : c.wrong) {
      SCOPED_TRACE(std::string(c.program) + " " + args);
      Outcome run = Tool(c.program, args);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find(c.usage), std::string::npos) << run.err;
    }
  }
  // Neither a wrong line nor help makes a configuration.
  EXPECT_FALSE(fs::exists(VJoyConfigFile()));
}

TEST_F(ToolCommandLineTest, VJoyConfigTakesItsCommandLinesAndStartsWithoutAFile) {
  struct Step {
    const char* args;
    int status;
    const char* out;
  };
  const Step steps[] = {
      {"-t", 0, "rem no device configured\r\n"},
      {"1 -f -l -a x Y Sl0 -b 8 -p 1", 0, ""},
      {"2 -a X", 0, ""},
      {"2 -b 4", 1, ""},  // exists: -f replaces it
      {"2 -f -b 4", 0, ""},
      {"enable off", 0, ""},
      {"-t -c 1 2 3", 0, "vJoyConfig 1 -f -a X Y Sl0 -b 8 -p 1\r\nvJoyConfig 2 -f -b 4\r\n"},
      {"-t 2", 0, "vJoyConfig 2 -f -b 4\r\n"},
      {"-r", 0, ""},
      {"-t", 0, "rem no device configured\r\n"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args);
    Outcome run = Tool("vJoyConfig", s.args);
    EXPECT_EQ(run.status, s.status) << run.err;
    EXPECT_EQ(run.out, s.out);
  }
  EXPECT_NE(Read(VJoyConfigFile()).find("\"enabled\":false"), std::string::npos);
}

TEST_F(ToolCommandLineTest, VJoyConfigKeepsAConfigurationItCannotReadAndSaysWhy) {
  struct Case {
    const char* text;
    const char* why;
  };
  const Case cases[] = {
      {R"({"enabled":true,"devices":{"1":{"axes":["X"],"buttons":"8","povs":0}}})", "\"buttons\""},
      {R"({"devices":{"1":{"buttons":1e300}}})", "\"buttons\""},
      {R"({"devices":{"1":{"povs":5.6e23}}})", "\"povs\""},
      {R"({"driver_version":1.8e29,"devices":{}})", "\"driver_version\""},
      {R"({"devices":{"1":{"buttons":-1}}})", "\"buttons\""},
      {R"({"devices":{"1":{"buttons":1.5}}})", "\"buttons\""},
      {R"({"devices":{"1":)", "parse error"},
      // Nested far past any configuration: refused before anything recurses over it.
      {Deep(R"({"devices":{"1":{"axes":)", "}}}"), "nest deeper than 1000 levels"},
  };
  for (const Case& c : cases) {
    for (const char* args : {"-t", "1 -f -a X", "-r", "enable on"}) {
      SCOPED_TRACE(std::string(c.text).substr(0, 80) + " | " + args);
      Write(VJoyConfigFile(), c.text);
      Outcome run = Tool("vJoyConfig", args);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find(VJoyConfigFile().string()), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
      EXPECT_EQ(Read(VJoyConfigFile()), c.text);
    }
  }

  // The same in a simulated world, where no file is vJoy not installed.
  const fs::path sim = folder_ / "sim";
  const fs::path simConfig = sim / "vjoy/config.json";
  Outcome missing = Tool("vJoyConfig", "-t", "VORN_SIM='" + sim.string() + "'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("not installed"), std::string::npos) << missing.err;
  Write(simConfig, cases[0].text);
  Outcome bad = Tool("vJoyConfig", "1 -f", "VORN_SIM='" + sim.string() + "'");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find(simConfig.string()), std::string::npos) << bad.err;
  EXPECT_EQ(Read(simConfig), cases[0].text);
}

// Another user's link where the configuration lies, in a folder like /tmp: the tool says why
// it cannot save and leaves the file the link names alone, whether it changes a configuration
// or starts one.
TEST_F(ToolCommandLineTest, VJoyConfigDoesNotSaveThroughAnotherUsersLink) {
  if (const std::string why = vorn::testing::CannotActAsOtherUser(); !why.empty()) GTEST_SKIP() << why;
  const fs::path mine = folder_ / "mine.json";
  vorn::testing::MakeFolder(VJoyConfigFile().parent_path().string(), 01777);
  vorn::testing::PlantLink(VJoyConfigFile().string(), mine.string());
  for (const char* text : {R"({"devices":{}})", ""}) {
    SCOPED_TRACE(text);
    fs::remove(mine);
    if (*text) Write(mine, text);
    Outcome run = Tool("vJoyConfig", "-r");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot write " + VJoyConfigFile().string() + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("sticky world-writable"), std::string::npos) << run.err;
    EXPECT_EQ(fs::exists(mine), *text != '\0');
    if (*text) {
      EXPECT_EQ(Read(mine), text);
    }
  }
}

TEST_F(ToolCommandLineTest, AScenarioThatIsAFolderIsNamed) {
  const fs::path scenario = folder_ / "scenario";
  fs::create_directories(scenario);
  Outcome run = Tool("vorn-devsim", "--dir '" + (folder_ / "world").string() + "' --scenario '" + scenario.string() + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(scenario.string()), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("is a folder"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("underflow"), std::string::npos) << run.err;
}

}  // namespace
