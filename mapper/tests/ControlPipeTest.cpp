#include "ControlPipe.h"

#include <chrono>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "PipeTestSupport.h"
#include "TimeLimit.h"

namespace vorn {
namespace {

using vorn::testing::TempPipeFolder;
using vorn::testing::WaitFor;
using Clock = std::chrono::steady_clock;

std::string Wire(const std::string& text) { return text + std::string(1, '\0'); }

TEST(ControlPipeTest, LogLinesOnTheWire) {
  struct Case {
    LOG_LEVEL level;
    std::string text;
    std::string wire;
  };
  const Case cases[] = {
      {LOG_LEVEL::INFO, "Start mapping!", Wire("2-->Start mapping!")},  // 19 bytes
      {LOG_LEVEL::INFO, "End mapping!", Wire("2-->End mapping!")},      // 17 bytes
      {LOG_LEVEL::ERROR, "", Wire("0-->")},
      {static_cast<LOG_LEVEL>(-12), "x", Wire("-12-->x")},
  };
  ControlPipe pipe;  // not started: only its queue
  EXPECT_EQ(pipe.NextMessage(), "On-line");
  for (const auto& c : cases) {
    EXPECT_EQ(pipe.PostLog(c.level, c.text), 0);
    EXPECT_EQ(Wire(pipe.NextMessage()), c.wire);
  }
  EXPECT_EQ(Wire("2-->Start mapping!").size(), 19u);
}

// A ControlPipe served to a raw client in this process.
class ServedPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    pipe_.SetCommandCallback([this](const std::string& c) {
      std::lock_guard lock(mutex_);
      commands_.push_back(c);
    });
  }
  // Connects the client (the pipe must exist, or come within the first cycle).
  void Connect() {
    ASSERT_TRUE(WaitFor([&] { return client_.Open(pipewire::PipeName); }, 250));
  }
  // Reads one server message and answers it.
  std::string Exchange(const std::string& reply) {
    std::string message;
    EXPECT_TRUE(client_.ReadMessage(message));
    EXPECT_TRUE(client_.WriteMessage(reply.data(), reply.size()));
    return message;
  }
  void TearDown() override { pipe_.Stop(); }
  std::vector<std::string> Commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }

  TempPipeFolder folder_;
  std::mutex mutex_;
  std::vector<std::string> commands_;
  ControlPipe pipe_;
  MessagePipeClient client_;
};

TEST_F(ServedPipe, HeartbeatsAndQueuedLinesOnePerCycleInOrder) {
  pipe_.Start();
  Connect();
  EXPECT_EQ(Exchange(Wire("On-line")), Wire("On-line"));
  pipe_.PostLog(LOG_LEVEL::INFO, "one");
  pipe_.PostLog(LOG_LEVEL::INFO, "two");
  pipe_.PostLog(LOG_LEVEL::ERROR, "three");
  std::vector<std::string> got;
  std::vector<Clock::time_point> at;
  for (int i = 0; i < 4; ++i) {
    got.push_back(Exchange(Wire("On-line")));
    at.push_back(Clock::now());
  }
  EXPECT_EQ(got, (std::vector<std::string>{Wire("2-->one"), Wire("2-->two"), Wire("0-->three"), Wire("On-line")}));
  for (size_t i = 1; i < at.size(); ++i)
    EXPECT_GE(at[i] - at[i - 1], std::chrono::milliseconds(250)) << "message " << i;
  EXPECT_TRUE(Commands().empty());  // heartbeat replies reach no handler
}

TEST_F(ServedPipe, RepliesReachTheCallbackBoundedByTheBytesRead) {
  pipe_.Start();
  Connect();
  const std::string full(512, 'p');  // 512 bytes and no NUL: all of it, nothing past it
  const std::vector<std::string> replies = {Wire("a.xml"), Wire("On-line"), Wire(""), "",
                                            Wire("ab") + "tail", full};
  for (const auto& r : replies) Exchange(r);
  ASSERT_TRUE(WaitFor([&] { return Commands().size() == 4; }, 1000));
  EXPECT_EQ(Commands(), (std::vector<std::string>{"a.xml", "", "ab", full}));
}

TEST_F(ServedPipe, BrokenPipeIsReportedAndTheNextClientServed) {
  pipe_.Start();
  Connect();
  Exchange(std::string(600, 'x'));  // longer than the server reads: a failed read
  ASSERT_TRUE(WaitFor([&] { return !Commands().empty(); }, 1000));
  EXPECT_EQ(Commands(), (std::vector<std::string>{"Off-line"}));
  std::string message;
  EXPECT_FALSE(client_.ReadMessage(message));  // the server dropped this client
  Connect();
  pipe_.PostLog(LOG_LEVEL::INFO, "back");
  EXPECT_EQ(Exchange(Wire("x.xml")), Wire("2-->back"));
  ASSERT_TRUE(WaitFor([&] { return Commands().size() == 2; }, 1000));
  EXPECT_EQ(Commands().back(), "x.xml");
}

TEST_F(ServedPipe, NoClientAtTheFirstMessageIsABrokenPipe) {
  auto start = Clock::now();
  pipe_.Start();
  ASSERT_TRUE(WaitFor([&] { return !Commands().empty(); }, 2000));
  auto elapsed = Clock::now() - start;
  EXPECT_EQ(Commands(), (std::vector<std::string>{"Off-line"}));
  EXPECT_GE(elapsed, std::chrono::milliseconds(290));
  EXPECT_LT(elapsed, vorn::testing::Limit(1000));
}

TEST_F(ServedPipe, PostLogDoesNotWaitForARunningCommand) {
  // The callback runs with the pipe lock held; lines posted meanwhile, by the callback or
  // by another thread it waits for (a device callback, say), are queued at once.
  pipe_.SetCommandCallback([this](const std::string& c) {
    pipe_.PostLog(LOG_LEVEL::INFO, "got " + c);
    std::thread other([this] { pipe_.PostLog(LOG_LEVEL::INFO, "other"); });
    other.join();
    std::lock_guard lock(mutex_);
    commands_.push_back(c);
  });
  pipe_.Start();
  Connect();
  Exchange(Wire("a.xml"));
  EXPECT_EQ(Exchange(Wire("On-line")), Wire("2-->got a.xml"));
  EXPECT_EQ(Exchange(Wire("On-line")), Wire("2-->other"));
}

}  // namespace
}  // namespace vorn
