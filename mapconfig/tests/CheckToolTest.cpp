// The mapconfig-check program's usage text for missing or unknown arguments.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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
  for (const std::string& args : std::vector<std::string>{"", "--rewrite", "--help", "-x " + file, file + " -x",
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

}  // namespace
