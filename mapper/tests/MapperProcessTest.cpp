// mapper as a separate process, served by the link of libVornMapLink in this process.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "../../mapconfig/MapConfigTexts.h"
#include "CodePage.h"
#include "MapLink.h"
#include "MapperTexts.h"
#include "PipeTestSupport.h"
#include "TimeLimit.h"

namespace vorn {
namespace {

using vorn::testing::ChildProcess;
using vorn::testing::ExitCode;
using vorn::testing::TempPipeFolder;
using vorn::testing::WaitFor;
using Clock = std::chrono::steady_clock;

struct Line {
  LOG_LEVEL level;
  std::string text;
};

class MapperProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    link_.CB_Read([this](const LOG_LEVEL& level, const std::string& text) {
      std::lock_guard lock(mutex_);
      lines_.push_back({level, text});
    });
  }
  void TearDown() override { link_.Stop(); }
  std::vector<Line> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool WaitLines(size_t n, int timeoutMs = 10000) {
    return WaitFor([&] { return Lines().size() >= n; }, timeoutMs);
  }

  // The program has made its pipe (its start may take a while on a loaded machine).
  bool WaitForPipe() {
    return WaitFor([&] { return std::filesystem::exists(folder_.path() + "/VornMapIn"); },
                     10000);
  }

  TempPipeFolder folder_;
  std::mutex mutex_;
  std::vector<Line> lines_;
  MapLink link_;
};

TEST_F(MapperProcess, FailedStartIsReportedThenEndMappingEndsIt) {
  link_.StartMapping("missing-file.xml");
  link_.Start();  // the client waits first, as the program expects
  ChildProcess mapper("mapper");
  ASSERT_TRUE(mapper.Started());
  ASSERT_TRUE(WaitLines(2));
  auto lines = Lines();
  EXPECT_EQ(lines[0].level, LOG_LEVEL::ERROR);
  // The loader's own message follows: the path, then why the file could not be opened.
  EXPECT_EQ(lines[0].text.rfind(std::string(texts::StartFailed) + Utf8ToAnsi(texts::ReadConfigFailed) +
                                    "missing-file.xml" + Utf8ToAnsi(mapconfig::texts::kOpenFailed),
                                0),
            0u)
      << lines[0].text;
  EXPECT_EQ(lines[1].level, LOG_LEVEL::INFO);
  EXPECT_EQ(lines[1].text, "Start mapping!");
  // Relative mapping-file paths resolve against the program's own folder.
  std::error_code ec;
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(mapper.Pid()) + "/cwd", ec),
            std::filesystem::canonical(std::getenv("VORN_BIN")));

  link_.EndMapping();
  auto queued = Clock::now();
  int status = 0;
  ASSERT_TRUE(mapper.WaitExit(10000, status));
  EXPECT_LT(Clock::now() - queued, vorn::testing::Limit(1000));
  EXPECT_EQ(ExitCode(status), 0);
  // The pipe and its lock go with the program, so that the link waits for the next one.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() + "/VornMapIn"));
  EXPECT_FALSE(std::filesystem::exists(folder_.path() + "/VornMapIn.lock"));
  // Lines posted just before the exit are not delivered; the break is noticed once.
  ASSERT_TRUE(WaitLines(3));
  link_.Stop();
  lines = Lines();
  std::vector<std::string> texts;
  for (const Line& line : lines) texts.push_back(line.text);
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(texts);
  EXPECT_EQ(lines[2].level, LOG_LEVEL::WARN);
  EXPECT_EQ(lines[2].text, "Off-line");
}

TEST_F(MapperProcess, EndsWhenNoClientIsThereForTheFirstMessage) {
  ChildProcess mapper("mapper");
  ASSERT_TRUE(mapper.Started());
  // Timed from the pipe's creation, so that a slow program start does not count.
  ASSERT_TRUE(WaitForPipe());
  auto created = Clock::now();
  int status = 0;
  ASSERT_TRUE(mapper.WaitExit(10000, status));
  auto elapsed = Clock::now() - created;
  EXPECT_EQ(ExitCode(status), 0);
  EXPECT_GE(elapsed, std::chrono::milliseconds(250));
  EXPECT_LT(elapsed, vorn::testing::Limit(1000));
  EXPECT_FALSE(std::filesystem::exists(folder_.path() + "/VornMapIn"));
}

TEST_F(MapperProcess, ReplyLongerThanItsBufferEndsIt) {
  link_.StartMapping(std::string(600, 'r'));
  link_.Start();
  ChildProcess mapper("mapper");
  int status = 0;
  ASSERT_TRUE(mapper.WaitExit(10000, status));
  EXPECT_EQ(ExitCode(status), 0);
}

TEST_F(MapperProcess, ChineseTextsTravelInTheAnsiCodePage) {
  SetAnsiCodePage(CodePage::Gbk);
  const std::string gbk = Utf8ToAnsi(texts::ReadConfigFailed);
  SetAnsiCodePage(CodePage::Utf8);
  ASSERT_FALSE(gbk.empty());
  ASSERT_NE(gbk, texts::ReadConfigFailed);

  link_.StartMapping(".xml");
  link_.Start();
  ChildProcess mapper("mapper", {}, {"VORN_ANSI_CODEPAGE=936"});
  ASSERT_TRUE(WaitLines(1));
  EXPECT_EQ(Lines()[0].text.rfind(std::string(texts::StartFailed) + gbk, 0), 0u) << Lines()[0].text;
  link_.EndMapping();
  int status = 0;
  ASSERT_TRUE(mapper.WaitExit(10000, status));
  EXPECT_EQ(ExitCode(status), 0);
}

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(MapperProcess, SecondProgramFindsThePipeTakenAndEnds) {
  link_.Start();
  ChildProcess first("mapper");
  // The first program serves its client; a second one cannot have the pipe, and says so.
  ASSERT_TRUE(WaitForPipe());
  const std::string errors = folder_.File("second.err");
  ChildProcess second("mapper", {}, {}, errors);
  int status = 0;
  ASSERT_TRUE(second.WaitExit(10000, status));
  EXPECT_EQ(ExitCode(status), 1);
  EXPECT_EQ(FileText(errors), "mapper: pipe " + folder_.File("VornMapIn") + " already has a server\n");
  EXPECT_FALSE(first.WaitExit(400, status));  // still running, still served
  link_.EndMapping();
  ASSERT_TRUE(first.WaitExit(10000, status));
  EXPECT_EQ(ExitCode(status), 0);
}

// A pipe folder that cannot be used is named, with why, before the program ends.
TEST_F(MapperProcess, RefusedPipeFolderIsNamedAsItEnds) {
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
  const std::string errors = folder_.File("mapper.err");
  ChildProcess mapper("mapper", {}, {}, errors);
  int status = 0;
  ASSERT_TRUE(mapper.WaitExit(10000, status));
  EXPECT_EQ(ExitCode(status), 1);
  EXPECT_EQ(FileText(errors), "mapper: pipe folder is open to other users: " + folder_.path() + "\n");
}

// With the clients of two applications waiting, the program serves the one of the process
// that started it, even when the other came first; the other is never served.
TEST_F(MapperProcess, ServesTheProcessThatStartedIt) {
  link_.StartMapping("missing-file.xml");
  const std::string connected = folder_.File("other-connected");
  ChildProcess other("mapper_pipe_waiter", {connected});
  ChildProcess mapper("mapper");
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(connected); }, 10000));
  link_.Start();  // after the other, well before the first message is due
  ASSERT_TRUE(WaitLines(2));
  EXPECT_EQ(Lines()[1].text, "Start mapping!");
  link_.EndMapping();
  int status = 0;
  ASSERT_TRUE(mapper.WaitExit(10000, status));
  EXPECT_EQ(ExitCode(status), 0);
  ASSERT_TRUE(other.WaitExit(10000, status));
  EXPECT_EQ(ExitCode(status), 0) << "messages the other client had";
}

}  // namespace
}  // namespace vorn
