#include "MapLink.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Clock.h"
#include "InotifyRefusal.h"
#include "PipeTestSupport.h"

namespace vorn {
namespace {

using vorn::testing::ChildProcess;
using vorn::testing::ExitCode;
using vorn::testing::LeaveStaleSocket;
using vorn::testing::TempPipeFolder;
using vorn::testing::WaitFor;

std::string Wire(const std::string& text) { return text + std::string(1, '\0'); }

TEST(MapLinkTest, ParsesLogLinesAtTheSeparator) {
  struct Case {
    std::string message;
    bool isLine;
    int level;
    std::string text;
  };
  const Case cases[] = {
      {"2-->End mapping!", true, 2, "End mapping!"},
      {"5-->", true, 5, ""},
      {"On-line", false, 0, ""},
      {"x-->y", true, 0, "y"},
      {"-->t", true, 0, "t"},
      {"2-->a-->b", false, 0, ""},
      {"-1-->neg", true, -1, "neg"},
      {"99999999999-->big", true, 2147483647, "big"},
  };
  for (const auto& c : cases) {
    LOG_LEVEL level = LOG_LEVEL::SILLY;
    std::string text = "unset";
    EXPECT_EQ(ParseLogLine(c.message, level, text), c.isLine) << c.message;
    if (c.isLine) {
      EXPECT_EQ(static_cast<int>(level), c.level) << c.message;
      EXPECT_EQ(text, c.text) << c.message;
    }
  }
}

// A link served by a raw server in this process.
class ServedLink : public ::testing::Test {
 protected:
  void TearDown() override { link_.Stop(); }
  void Record() {
    link_.CB_Read([this](const LOG_LEVEL& level, const std::string& text) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::to_string(static_cast<int>(level)) + "|" + text);
    });
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void Serve(MessagePipeServer& server) {
    ASSERT_TRUE(server.Create(pipewire::PipeName)) << server.LastError();
    ASSERT_TRUE(WaitFor([&] { return server.AcceptPending(); }, 2000));
  }
  // Sends one message and returns the link's reply.
  std::string Exchange(MessagePipeServer& server, const std::string& message) {
    std::string reply;
    EXPECT_TRUE(server.WriteMessage(message.data(), message.size()));
    EXPECT_TRUE(server.ReadMessage(reply));
    return reply;
  }

  TempPipeFolder folder_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  MapLink link_;
};

TEST_F(ServedLink, AnswersEveryMessageWithTheOldestCommand) {
  link_.StartMapping("a.xml");
  link_.StartMapping("b.xml");
  link_.Start();
  MessagePipeServer server;
  Serve(server);
  // Without a callback log lines are dropped, and answered all the same.
  EXPECT_EQ(Exchange(server, Wire("2-->dropped")), Wire("a.xml"));
  Record();
  EXPECT_EQ(Exchange(server, Wire("On-line")), Wire("b.xml"));
  EXPECT_EQ(Exchange(server, Wire("2-->End mapping!")), Wire("On-line"));
  // A long line is one message with one reply; a message without NUL ends where it ends.
  const std::string longText(1000, 'L');
  EXPECT_EQ(Exchange(server, Wire("3-->" + longText)), Wire("On-line"));
  EXPECT_EQ(Exchange(server, "4-->" + std::string(396, 'n')), Wire("On-line"));
  link_.EndMapping();
  EXPECT_EQ(Exchange(server, Wire("On-line")), Wire("EndMapping"));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"2|End mapping!", "3|" + longText, "4|" + std::string(396, 'n')}));
}

TEST_F(ServedLink, BreakIsNoticedOnceAndQueuedCommandsReachTheNextServer) {
  Record();
  link_.Start();
  {
    MessagePipeServer first;
    Serve(first);
    EXPECT_EQ(Exchange(first, Wire("On-line")), Wire("On-line"));
    // Going away as a process does: the connection ends first, and the listening socket
    // takes the link once more before it closes too.
    first.Disconnect();
    ASSERT_TRUE(WaitFor([&] { return !Lines().empty(); }, 2000));
    ASSERT_TRUE(WaitFor([&] { return first.AcceptPending(); }, 2000));
  }
  link_.StartMapping("next.xml");
  link_.EndMapping();
  MessagePipeServer second;
  Serve(second);
  EXPECT_EQ(Exchange(second, Wire("On-line")), Wire("next.xml"));
  EXPECT_EQ(Exchange(second, Wire("On-line")), Wire("EndMapping"));
  EXPECT_EQ(Exchange(second, Wire("On-line")), Wire("On-line"));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"1|Off-line"}));
}

TEST_F(ServedLink, CommandWhoseReplyFailedGoesToTheNextServer) {
  // The callback holds the worker between the read and its reply until the server is gone.
  // A promise, not a mutex: the callback runs under the link's lock, and a mutex held here
  // across CB_Read would order the two locks both ways.
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  link_.CB_Read([this, gate](const LOG_LEVEL&, const std::string& text) {
    if (text == "hold") gate.wait();
    std::lock_guard lock(mutex_);
    lines_.push_back(text);
  });
  link_.StartMapping("kept.xml");
  link_.Start();
  {
    MessagePipeServer first;
    Serve(first);
    std::string hold = Wire("2-->hold");
    ASSERT_TRUE(first.WriteMessage(hold.data(), hold.size()));
  }
  open.set_value();
  ASSERT_TRUE(WaitFor([&] { return Lines().size() == 2; }, 2000));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"hold", "Off-line"}));
  MessagePipeServer second;
  Serve(second);
  EXPECT_EQ(Exchange(second, Wire("On-line")), Wire("kept.xml"));
}

// A server that ends without removing its pipe's file (killed, or of an older build) leaves
// the link idle until the next server makes the pipe, which it then reaches.
TEST_F(ServedLink, WaitsIdleWhileAnEndedServersFileIsThere) {
  Record();
  link_.Start();
  {
    MessagePipeServer first;
    Serve(first);
    EXPECT_EQ(Exchange(first, Wire("On-line")), Wire("On-line"));
    first.RemoveName();
    LeaveStaleSocket(PipePath(pipewire::PipeName));
  }
  ASSERT_TRUE(WaitFor([&] { return !Lines().empty(); }, 2000));
  // Every try costs a socket and a connect; a link that spins makes hundreds a second.
  // Load only makes fewer.
  const unsigned long before = link_.ConnectAttempts();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_LE(link_.ConnectAttempts() - before, 2u + static_cast<unsigned long>(seconds.count()));

  link_.StartMapping("next.xml");
  MessagePipeServer second;
  Serve(second);
  EXPECT_EQ(Exchange(second, Wire("On-line")), Wire("next.xml"));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"1|Off-line"}));
}

// Where inotify cannot be had, the link looks for its server now and then instead of
// trying it over and over, tries inotify again, and still reaches a new server before the
// server's first message is due.
TEST_F(ServedLink, WaitsIdleWithoutInotify) {
  testing::inotify::Refuse(true);
  struct Restore {
    ~Restore() { testing::inotify::Refuse(false); }
  } restore;
  link_.Start();
  for (bool stale : {false, true}) {
    if (stale) LeaveStaleSocket(PipePath(pipewire::PipeName));
    const unsigned long calls = testing::inotify::Calls();
    const unsigned long attempts = link_.ConnectAttempts();
    const auto t0 = std::chrono::steady_clock::now();
    SleepMs(600);
    if (!stale) {
      ASSERT_TRUE(WaitFor([&] { return testing::inotify::Calls() >= calls + 2; }, 5000));
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_LE(link_.ConnectAttempts() - attempts, 2u + static_cast<unsigned long>(seconds.count()))
        << (stale ? "with an ended server's file" : "with no pipe");
  }
  MessagePipeServer server;
  ASSERT_TRUE(server.Create(pipewire::PipeName)) << server.LastError();
  // As mapper does: the first message 300 ms after the pipe exists, to a client there by then.
  SleepMs(pipewire::CycleMs);
  const std::string online = Wire("On-line");
  std::string reply;
  ASSERT_TRUE(server.WriteMessage(online.data(), online.size()));
  EXPECT_TRUE(server.ReadMessage(reply));
  EXPECT_EQ(reply, online);
}

// A pipe folder that cannot be used (here one that another user made first) is told to the
// application as an ERROR line naming it and why: once for each cause, and to a callback
// that comes only later.
TEST(MapLinkFolderTest, RefusedPipeFolderIsToldOncePerCause) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the pipe folder to another user";
  TempPipeFolder folder;
  ASSERT_EQ(::chown(folder.path().c_str(), 4242, 4242), 0);
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> lines;
  MapLink link(pipewire::PipeName, /*serverWaitMs=*/50);  // stopped before what it calls goes
  auto count = [&] {
    std::lock_guard lock(mutex);
    return lines.size();
  };
  link.Start();
  SleepMs(200);  // a few tries with no one to tell
  link.CB_Read([&](const LOG_LEVEL& level, const std::string& text) {
    std::lock_guard lock(mutex);
    lines.emplace_back(static_cast<int>(level), text);
  });
  ASSERT_TRUE(WaitFor([&] { return count() == 1; }, 5000));
  SleepMs(300);  // many more tries, with the same cause
  ASSERT_EQ(count(), 1u);
  // The folder mended, then broken another way.
  ASSERT_EQ(::chown(folder.path().c_str(), ::geteuid(), ::getegid()), 0);
  SleepMs(200);
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  ASSERT_TRUE(WaitFor([&] { return count() == 2; }, 5000));
  SleepMs(300);
  link.Stop();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::make_pair(0, "mapper cannot be reached: pipe folder belongs to another user: " + folder.path()));
  EXPECT_EQ(lines[1], std::make_pair(0, "mapper cannot be reached: pipe folder is open to other users: " + folder.path()));
}

// Used by the callbacks below without captures, which die with the function that holds
// them. After the link starts, only its worker touches them.
MapLink* replacingLink = nullptr;
std::weak_ptr<int> installedToken;  // owned by the installed callback
std::atomic<int> survivedCalls{0};

void InstallSelfReplacing();

// Installs a callback like itself from inside, then looks whether it is itself still alive.
void ReplaceFromInside() {
  std::weak_ptr<int> self = installedToken;
  InstallSelfReplacing();
  if (!self.expired()) ++survivedCalls;
}

void InstallSelfReplacing() {
  auto token = std::make_shared<int>(0);
  installedToken = token;
  replacingLink->CB_Read([token](const LOG_LEVEL&, const std::string&) { ReplaceFromInside(); });
}

TEST_F(ServedLink, LogCallbackMayReplaceItselfFromInside) {
  replacingLink = &link_;
  InstallSelfReplacing();
  link_.Start();
  {
    MessagePipeServer server;
    Serve(server);
    EXPECT_EQ(Exchange(server, Wire("2-->line")), Wire("On-line"));
    EXPECT_EQ(survivedCalls, 1);
  }  // the break's notice goes to the callback installed by the first
  ASSERT_TRUE(WaitFor([&] { return survivedCalls == 2; }, 2000));
}

TEST(MapLinkLibraryTest, ProcessThatLoadedTheLibraryExitsWithItsOwnStatus) {
  TempPipeFolder folder;
  int status = 0;
  {
    ChildProcess probe("maplink_exit_probe", {"7"});  // no server: the worker keeps trying
    ASSERT_TRUE(probe.WaitExit(5000, status));
    EXPECT_EQ(ExitCode(status), 7);
  }
  // Connected, with the worker blocked in its read when the process exits.
  MessagePipeServer server;
  ASSERT_TRUE(server.Create(pipewire::PipeName));
  ChildProcess probe("maplink_exit_probe", {"3", "wait"});
  ASSERT_TRUE(WaitFor([&] { return server.AcceptPending(); }, 5000));
  // A line that comes before the probe has set its callback is passed over, as the link
  // does: lines go until the probe has had one and ended.
  std::string line = Wire("2-->hello"), reply;
  ASSERT_TRUE(server.WriteMessage(line.data(), line.size()));
  EXPECT_TRUE(server.ReadMessage(reply));
  ASSERT_TRUE(WaitFor([&] {
    if (probe.Running() && server.WriteMessage(line.data(), line.size())) server.ReadMessage(reply);
    return !probe.Running();
  }, 10000));
  ASSERT_TRUE(probe.WaitExit(5000, status));
  EXPECT_EQ(ExitCode(status), 3);
}

}  // namespace
}  // namespace vorn
