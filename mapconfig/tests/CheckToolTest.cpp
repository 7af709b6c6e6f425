// The mapconfig-check program's usage text: asked for, or for missing or unknown arguments.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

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
    EXPECT_EQ(text.str().rfind("usage: mapconfig-check FILE [--rewrite OUT]\n", 0), 0u) << text.str();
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
    EXPECT_EQ(out.rfind("usage: mapconfig-check FILE [--rewrite OUT]\n", 0), 0u) << out;
  }
}

}  // namespace
