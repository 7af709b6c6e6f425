// The dcs-binding program's messages: the path it wrote, a missing folder, its usage text.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <vector>

#include "DcsTestSupport.h"

namespace vorn::dcs::test {
namespace {

struct ToolRun {
  int code;
  std::string out, err;
};

// Runs dcs-binding with the arguments (shell words) under the profile folder.
ToolRun Tool(const TempDir& profile, const std::string& args) {
  const std::string out = profile.str() + "/out.txt", err = profile.str() + "/err.txt";
  const std::string command = "USERPROFILE='" + profile.str() + "' '" + std::getenv("VORN_BIN") +
                              "/dcs-binding' " + args + " >'" + out + "' 2>'" + err + "'";
  int status = std::system(command.c_str());
  ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(out), ReadBytes(err)};
  fs::remove(out);
  fs::remove(err);
  return run;
}

TEST(BindingTool, PrintsThePathItWroteAndNamesAMissingFolder) {
  TempDir profile;
  const fs::path joystick = profile.path() / "Saved Games/DCS/Config/Input/FA-18C_hornet/joystick";
  const std::string caseFile = "'" + TestData("binding/pitch-axis3.json").string() + "'";

  ToolRun missing = Tool(profile, caseFile);
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("the folder " + joystick.string() + " does not exist"), std::string::npos)
      << missing.err;
  EXPECT_TRUE(FilesBelow(profile.path()).empty());  // nothing created on the way

  fs::create_directories(joystick);
  ToolRun written = Tool(profile, caseFile);
  const fs::path file = joystick / "Vorn Stick {6F1D2B61-D5A0-11CF-BFC7-444553540000}.diff.lua";
  EXPECT_EQ(written.code, 0) << written.err;
  EXPECT_EQ(written.out, "wrote " + file.string() + "\n");
  EXPECT_TRUE(fs::is_regular_file(file));
}

TEST(BindingTool, MissingOrUnknownArgumentsGiveTheUsage) {
  TempDir profile;
  const std::string caseFile = "'" + TestData("binding/pitch-axis3.json").string() + "'";
  for (const std::string& args : std::vector<std::string>{"", "-x", caseFile + " " + caseFile}) {
    SCOPED_TRACE(args);
    ToolRun run = Tool(profile, args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("usage: dcs-binding CASE.json\n", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("/joystick/DEVICE {GUID}.diff.lua"), std::string::npos);
  }
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    ToolRun run = Tool(profile, help);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("usage: dcs-binding CASE.json\n", 0), 0u) << run.out;
  }
}

TEST(BindingTool, ACaseFileThatIsAFolderIsNamed) {
  TempDir profile;
  ToolRun run = Tool(profile, "'" + profile.str() + "'");
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, "dcs-binding: " + profile.str() + ": is a folder, not a case file\n");
}

}  // namespace
}  // namespace vorn::dcs::test
