#include "ProcessRunner.h"

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Clock.h"

namespace vorn {
namespace {

using Status = ProcessResult::Status;
using SteadyClock = std::chrono::steady_clock;

long ElapsedMs(SteadyClock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count());
}

ProcessResult Capture(std::vector<std::string> args, uint32_t waitMs = 3000, const std::string& folder = "") {
  ProcessOptions options;
  options.program = args[0];
  options.args = std::move(args);
  options.workingFolder = folder;
  options.waitMs = waitMs;
  options.capture = true;
  return RunProcess(options);
}

bool WaitUntilReaped(uint32_t boundMs) {
  auto start = SteadyClock::now();
  while (UnreapedChildren() != 0) {
    if (ElapsedMs(start) > boundMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(ProcessRunnerTest, SplitsCommandLinesLikeAConsoleRunTime) {
  struct Case {
    std::string line;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"vJoyConfig -t -c 1 2", {"vJoyConfig", "-t", "-c", "1", "2"}},
      {"  a \t b  ", {"a", "b"}},
      {"a \"b c\" d", {"a", "b c", "d"}},
      {"a \"\" b", {"a", "", "b"}},
      {"a \\\"b\\\"", {"a", "\"b\""}},
      {"a;b $(id) `x`", {"a;b", "$(id)", "`x`"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(ProcessRunnerTest, ArgumentsReachTheProgramAsTheyAreWithoutAShell) {
  ProcessResult r = Capture(SplitCommandLine("/bin/echo a;b $(id) `id` > x | y"));
  ASSERT_EQ(r.status, Status::Done);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.output, "a;b $(id) `id` > x | y\n");
}

TEST(ProcessRunnerTest, RunsInTheWorkingFolderWithOnlyTheStandardStreams) {
  std::string folder = std::filesystem::canonical(std::filesystem::temp_directory_path()).string();
  ProcessResult r = Capture({"/bin/pwd"}, 3000, folder);
  ASSERT_EQ(r.status, Status::Done);
  EXPECT_EQ(r.output, folder + "\n");

  // A descriptor of ours without close-on-exec is still not inherited.
  int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  r = Capture({"/bin/ls", "/proc/self/fd"});
  close(leaked);
  ASSERT_EQ(r.status, Status::Done);
  std::istringstream lines(r.output);
  std::string fd;
  while (std::getline(lines, fd)) EXPECT_LE(std::stoi(fd), 3) << "inherited descriptor " << fd;  // 3: ls's own
}

TEST(ProcessRunnerTest, ReadsTheWholeOutputUpToTheLimit) {
  ProcessResult r = Capture({"/usr/bin/seq", "1", "20000"});
  ASSERT_EQ(r.status, Status::Done);
  EXPECT_GT(r.output.size(), 100000u);
  EXPECT_EQ(r.output.substr(r.output.size() - 6), "20000\n");

  ProcessOptions options{"/usr/bin/seq", {"seq", "1", "20000"}, "", 3000, true, 10};
  r = RunProcess(options);
  EXPECT_EQ(r.output, "1\n2\n3\n4\n5\n");
  EXPECT_TRUE(r.exited);  // the rest was drained, so the program was not stuck writing
}

TEST(ProcessRunnerTest, SilentProgramIsAFailedReadAndDoesNotWait) {
  auto start = SteadyClock::now();
  ProcessResult r = Capture({"/bin/true"});
  EXPECT_EQ(r.status, Status::ReadFailed);
  EXPECT_TRUE(r.exited);
  EXPECT_LT(ElapsedMs(start), 2000);
}

TEST(ProcessRunnerTest, ProgramOutlivingItsWaitIsLeftRunningThenReaped) {
  auto start = SteadyClock::now();
  ProcessResult r = Capture({"/bin/sleep", "1"}, 200);
  EXPECT_EQ(r.status, Status::ReadFailed);
  EXPECT_FALSE(r.exited);
  EXPECT_LT(ElapsedMs(start), 900);
  EXPECT_GE(UnreapedChildren(), 1u);
  ASSERT_TRUE(WaitUntilReaped(5000));
  EXPECT_EQ(waitpid(r.pid, nullptr, WNOHANG), -1);  // gone, no zombie left

  ProcessOptions plain{"/bin/sleep", {"sleep", "1"}, "", 100, false, 0};
  r = RunProcess(plain);
  EXPECT_EQ(r.status, Status::Done);
  EXPECT_FALSE(r.exited);
  ASSERT_TRUE(WaitUntilReaped(5000));
}

// The limit is on the system's clock: while it stands still, a program slower than the
// limit (as any is on a loaded machine) is waited for; once it passes the limit, the run ends.
TEST(ProcessRunnerTest, TheLimitIsOnTheSystemClock) {
  SetManualClock(1000);
  ProcessResult r = Capture({"/bin/sh", "-c", "sleep 0.3; echo late"}, 100);
  EXPECT_EQ(r.status, Status::Done);
  EXPECT_EQ(r.output, "late\n");
  EXPECT_TRUE(r.exited);

  std::thread mover([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    AdvanceManualClock(100);
  });
  auto start = SteadyClock::now();
  r = Capture({"/bin/sleep", "3"}, 100);
  mover.join();
  ClearManualClock();
  EXPECT_EQ(r.status, Status::ReadFailed);
  EXPECT_FALSE(r.exited);
  EXPECT_LT(ElapsedMs(start), 2500) << "ended by the clock, not by the program";
  ASSERT_TRUE(WaitUntilReaped(10000));
}

TEST(ProcessRunnerTest, StartFailuresCarryTheSystemError) {
  ProcessResult r = Capture({"/nonexistent/program"});
  EXPECT_EQ(r.status, Status::StartFailed);
  EXPECT_EQ(r.error, ENOENT);

  ProcessOptions options{"/bin/true", {"true"}, "/nonexistent/folder", 3000, false, 0};
  r = RunProcess(options);
  EXPECT_EQ(r.status, Status::StartFailed);
  EXPECT_EQ(r.error, ENOENT);
}

}  // namespace
}  // namespace vorn
