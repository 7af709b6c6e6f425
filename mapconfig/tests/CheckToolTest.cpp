// The mapconfig-check program's usage text: asked for, or for missing or unknown arguments.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "OtherUser.h"
#include "TempFolder.h"

namespace {

TEST(CheckTool, MissingOrUnknownArgumentsGiveTheUsage) {
  const std::string tool = std::string(std::getenv("VORN_BIN")) + "/mapconfig-check";
  const std::string file = std::string(std::getenv("VORN_TEST_DATA")) + "/complete.xml";
  const std::string err =
      (std::filesystem::temp_directory_path() / ("vorn-mapconfig-check-" + std::to_string(getpid()) + ".txt")).string();
  for (const std::string& args : std::vector<std::string>{"", "--rewrite", "-x " + file, file + " -x",
                                 file + " " + file, file + " --rewrite", file + " --rewrite a --rewrite b"}) {
    SCOPED_TRACE(args);
    int status = std::system((tool + " " + args + " >/dev/null 2>" + err).c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2);
    std::ostringstream text;
    text << std::ifstream(err).rdbuf();
    EXPECT_EQ(text.str().rfind("usage: mapconfig-check FILE [--rewrite OUT] [--strict]\n", 0), 0u) << text.str();
    EXPECT_NE(text.str().find("--rewrite OUT  also saves"), std::string::npos);
  }
  std::filesystem::remove(err);
}

TEST(CheckTool, HelpPrintsTheUsageOnStandardOutput) {
  const std::string tool = std::string(std::getenv("VORN_BIN")) + "/mapconfig-check";
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    std::string out;
    FILE* pipe = popen((tool + " " + help + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    int status = pclose(pipe);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_EQ(out.rfind("usage: mapconfig-check FILE [--rewrite OUT] [--strict]\n", 0), 0u) << out;
    EXPECT_NE(out.find("--strict       exit 3 when there is any warning"), std::string::npos) << out;
  }
}

// Another user plants a link in a shared folder like /tmp to a file of ours: the rewrite is
// refused and says why, and our file keeps its content.
TEST(CheckTool, ARewriteThroughAnotherUsersLinkIsRefused) {
  if (const std::string why = vorn::testing::CannotActAsOtherUser(); !why.empty()) GTEST_SKIP() << why;
  const std::string tool = std::string(std::getenv("VORN_BIN")) + "/mapconfig-check";
  const std::string file = std::string(std::getenv("VORN_TEST_DATA")) + "/complete.xml";
  vorn::testing::TempFolder folder;
  const std::string profile = folder.File("profile"), link = folder.File("shared/share.xml");
  std::ofstream(profile) << "export PATH\n";
  vorn::testing::MakeFolder(folder.File("shared"), 01777);
  vorn::testing::PlantLink(link, profile);
  const std::string err = folder.File("err.txt");
  int status = std::system((tool + " " + file + " --rewrite " + link + " >/dev/null 2>" + err).c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
  std::ostringstream text;
  text << std::ifstream(err).rdbuf();
  EXPECT_EQ(text.str().rfind(link + "保存失败!", 0), 0u) << text.str();
  EXPECT_NE(text.str().find("sticky world-writable"), std::string::npos) << text.str();
  std::ostringstream kept;
  kept << std::ifstream(profile).rdbuf();
  EXPECT_EQ(kept.str(), "export PATH\n");
}

// Standard output and error, one after the other, and the exit status of the tool run with args.
std::pair<std::string, int> RunTool(const std::string& args) {
  const std::string tool = std::string(std::getenv("VORN_BIN")) + "/mapconfig-check";
  std::string out;
  FILE* pipe = popen((tool + " " + args + " 2>&1").c_str(), "r");
  if (!pipe) return {"", -1};
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  int status = pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(CheckTool, WarnsOfValuesThatMapWronglyAndFailsOnThemWhenStrict) {
  const std::string data = std::getenv("VORN_TEST_DATA");
  const std::string clean = data + "/warnings-clean.xml";
  const std::string summary = "1 devices, 2 axis maps, 3 events (1 axis, 1 button, 1 cap), 8 outputs\n";
  EXPECT_EQ(RunTool(clean), std::make_pair(summary, 0));
  EXPECT_EQ(RunTool(clean + " --strict"), std::make_pair(summary, 0));

  const std::string file = (std::filesystem::temp_directory_path() /
                            ("vorn-mapconfig-warn-" + std::to_string(getpid()) + ".xml")).string();
  std::ostringstream text;
  text << std::ifstream(clean).rdbuf();
  std::string xml = text.str();
  xml.replace(xml.find("curve=\"18\""), 10, "curve=\"25\"");
  std::ofstream(file) << xml;
  const std::string warning = file + ": warning: Mapping/Axis[2]: curve=\"25\": documented -18 to 18\n";
  EXPECT_EQ(RunTool(file), std::make_pair(warning + summary, 0));
  EXPECT_EQ(RunTool("--strict " + file), std::make_pair(warning + summary, 3));
  std::filesystem::remove(file);
}

}  // namespace
