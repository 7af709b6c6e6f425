#include "MessagePipe.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "PipeTestSupport.h"

namespace vorn {
namespace {

using vorn::testing::LeaveStaleSocket;
using vorn::testing::TempPipeFolder;
using vorn::testing::WaitFor;

constexpr const char* kName = "TestPipe";

bool Send(MessagePipeEnd& end, const std::string& text) { return end.WriteMessage(text.data(), text.size()); }

// A server with one connected client.
struct Connected {
  TempPipeFolder folder;
  MessagePipeServer server;
  MessagePipeClient client;
  Connected() {
    EXPECT_TRUE(server.Create(kName)) << server.LastError();
    EXPECT_TRUE(client.Open(kName));
    EXPECT_TRUE(server.AcceptPending());
  }
};

TEST(MessagePipeTest, PeerCheckAcceptsOnlyTheExpectedUser) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  EXPECT_TRUE(PeerHasUid(fds[0], ::geteuid()));
  EXPECT_FALSE(PeerHasUid(fds[0], ::geteuid() + 1));  // a process of another user
  EXPECT_FALSE(PeerHasUid(-1, ::geteuid()));          // no socket, no peer
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(MessagePipeTest, FolderMustBeTheUsersOwnAndClosed) {
  TempPipeFolder folder;
  std::string error;
  EXPECT_EQ(PipeFolder(&error), folder.path());

  ::chmod(folder.path().c_str(), 0755);
  EXPECT_EQ(PipeFolder(&error), "");
  EXPECT_NE(error.find("open to other users"), std::string::npos) << error;
  MessagePipeServer server;
  EXPECT_FALSE(server.Create(kName));
  ::chmod(folder.path().c_str(), 0700);

  std::string file = folder.path() + "/plain";
  std::ofstream(file) << "x";
  ::setenv("VORN_PIPE_DIR", file.c_str(), 1);
  EXPECT_EQ(PipeFolder(&error), "");
  EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
}

// Neither VORN_PIPE_DIR nor XDG_RUNTIME_DIR while the object lives, and a temporary folder
// of the test's own: the pipe folder is the fallback, Fallback().
class InTemporaryFolder {
 public:
  InTemporaryFolder() : xdg_(std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "") {
    ::unsetenv("VORN_PIPE_DIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", folder_.path().c_str(), 1);
  }
  ~InTemporaryFolder() {
    ::unsetenv("TMPDIR");
    if (!xdg_.empty()) ::setenv("XDG_RUNTIME_DIR", xdg_.c_str(), 1);
  }
  const std::string& Path() const { return folder_.path(); }
  std::string Fallback() const { return Path() + "/vorn-" + std::to_string(::geteuid()); }

 private:
  TempPipeFolder folder_;
  std::string xdg_;
};

TEST(MessagePipeTest, FallsBackToAPrivateFolderInTheTemporaryFolder) {
  InTemporaryFolder tmp;
  EXPECT_EQ(PipeFolder(), tmp.Fallback());
  struct stat st {};
  ASSERT_EQ(::stat(tmp.Fallback().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A relative folder would change with the working folder: a relative XDG_RUNTIME_DIR is
// passed over, as the XDG base directory rules say, and a relative VORN_PIPE_DIR refused.
TEST(MessagePipeTest, RelativeFoldersArePassedOverOrRefused) {
  InTemporaryFolder tmp;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(tmp.Path());
  ::setenv("XDG_RUNTIME_DIR", "run", 1);
  EXPECT_EQ(PipeFolder(), tmp.Fallback());
  ::setenv("VORN_PIPE_DIR", "pipes", 1);
  std::string error;
  EXPECT_EQ(PipeFolder(&error), "");
  EXPECT_EQ(error, "pipe folder is not an absolute path: pipes");
  MessagePipeServer server;
  EXPECT_FALSE(server.Create(kName));
  EXPECT_FALSE(std::filesystem::exists(tmp.Path() + "/run"));
  EXPECT_FALSE(std::filesystem::exists(tmp.Path() + "/pipes"));
  ::unsetenv("VORN_PIPE_DIR");
  ::unsetenv("XDG_RUNTIME_DIR");
  std::filesystem::current_path(before);
}

// The fallback folder lies where every user may write; another user can plant a link there
// to a closed folder of the victim's own.
TEST(MessagePipeTest, FallbackFolderThatIsALinkIsRefused) {
  InTemporaryFolder tmp;
  const std::string target = tmp.Path() + "/elsewhere";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(target.c_str(), tmp.Fallback().c_str()), 0);
  std::string error;
  EXPECT_EQ(PipeFolder(&error), "");
  EXPECT_NE(error.find("is a link"), std::string::npos) << error;
  MessagePipeServer server;
  EXPECT_FALSE(server.Create(kName));
  EXPECT_TRUE(std::filesystem::is_empty(target));
}

TEST(MessagePipeTest, CarriesWholeMessagesBothWays) {
  Connected c;
  std::string got;
  ASSERT_TRUE(Send(c.server, std::string("On-line\0", 8)));
  ASSERT_TRUE(c.client.ReadMessage(got));
  EXPECT_EQ(got, std::string("On-line\0", 8));

  // A long message is one message to a reader without a limit.
  std::string big(5000, 'x');
  ASSERT_TRUE(Send(c.client, big));
  ASSERT_TRUE(Send(c.client, "next"));
  ASSERT_TRUE(c.server.ReadMessage(got));
  EXPECT_EQ(got, big);
  ASSERT_TRUE(c.server.ReadMessage(got));
  EXPECT_EQ(got, "next");
}

TEST(MessagePipeTest, MessageLongerThanTheReaderTakesIsAFailedReadAndIsDropped) {
  Connected c;
  std::string got;
  ASSERT_TRUE(Send(c.client, std::string(512, 'a')));
  ASSERT_TRUE(Send(c.client, std::string(513, 'b')));
  ASSERT_TRUE(Send(c.client, "after"));
  EXPECT_TRUE(c.server.ReadMessage(got, 512));
  EXPECT_EQ(got, std::string(512, 'a'));
  EXPECT_FALSE(c.server.ReadMessage(got, 512));
  ASSERT_TRUE(c.server.ReadMessage(got, 512));
  EXPECT_EQ(got, "after");
}

TEST(MessagePipeTest, ServerWritesOnlyToAClientThatHasConnected) {
  TempPipeFolder folder;
  MessagePipeServer server;
  ASSERT_TRUE(server.Create(kName));
  EXPECT_FALSE(Send(server, "hello"));  // nobody connected yet
  MessagePipeClient client;
  ASSERT_TRUE(client.Open(kName));
  EXPECT_TRUE(Send(server, "hello"));  // the client waiting by now is served
  std::string got;
  ASSERT_TRUE(client.ReadMessage(got));
  EXPECT_EQ(got, "hello");
}

TEST(MessagePipeTest, OneServerPerNameAndStaleSocketsAreReplaced) {
  TempPipeFolder folder;
  {
    MessagePipeServer first, second;
    ASSERT_TRUE(first.Create(kName));
    EXPECT_FALSE(second.Create(kName));
    EXPECT_NE(second.LastError().find("already has a server"), std::string::npos) << second.LastError();
    MessagePipeClient client;
    EXPECT_TRUE(client.Open(kName));  // the first server's socket is untouched
  }
  // A socket file left by a server that died without cleaning up.
  LeaveStaleSocket(PipePath(kName));
  MessagePipeClient client;
  EXPECT_FALSE(client.Open(kName));
  MessagePipeServer server;
  ASSERT_TRUE(server.Create(kName)) << server.LastError();
  EXPECT_TRUE(client.Open(kName));
}

TEST(MessagePipeTest, PeerGoneFailsReadsAndWritesWithoutSignal) {
  Connected c;
  c.client.Close();
  std::string got;
  EXPECT_FALSE(c.server.ReadMessage(got));
  EXPECT_FALSE(Send(c.server, "x"));  // would raise SIGPIPE without MSG_NOSIGNAL
  EXPECT_FALSE(c.client.ReadMessage(got));
  // The server serves the next client.
  ASSERT_TRUE(c.client.Open(kName));
  ASSERT_TRUE(c.server.WaitForClient());
  EXPECT_TRUE(Send(c.server, "again"));
  ASSERT_TRUE(c.client.ReadMessage(got));
  EXPECT_EQ(got, "again");
}

TEST(MessagePipeTest, ShutdownWakesBlockedCalls) {
  Connected c;  // the client's read blocks: the server sends nothing
  MessagePipeServer lonely;  // its wait blocks: no client comes
  ASSERT_TRUE(lonely.Create("Lonely"));
  bool readFailed = false, waitFailed = false;
  std::thread reader([&] {
    std::string got;
    readFailed = !c.client.ReadMessage(got);
  });
  std::thread waiter([&] { waitFailed = !lonely.WaitForClient(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let both block
  c.client.Shutdown();
  lonely.Shutdown();
  reader.join();
  waiter.join();
  EXPECT_TRUE(readFailed);
  EXPECT_TRUE(waitFailed);
  EXPECT_FALSE(c.client.Open(kName));
}

TEST(MessagePipeTest, ClientWaitsIdleUntilAServerMakesThePipeAnew) {
  TempPipeFolder folder;
  using Steady = std::chrono::steady_clock;
  // Without a server, whether or not a dead server left its file, the wait lasts its
  // time-out, with one try to connect before it and none after.
  for (bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "stale file" : "no file");
    if (stale) LeaveStaleSocket(PipePath("Later"));
    MessagePipeClient client;
    auto t0 = Steady::now();
    EXPECT_FALSE(client.OpenOrWait("Later", 100));
    EXPECT_GE(Steady::now() - t0, std::chrono::milliseconds(100));
    EXPECT_EQ(client.ConnectAttempts(), 1u);
  }

  // A server that comes ends the wait with a connection, long before the time-out, every
  // time: its pipe has its name only once it listens.
  MessagePipeClient client;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    MessagePipeServer server;
    std::thread maker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(round % 2 ? 20 : 0));
      EXPECT_TRUE(server.Create("Later")) << server.LastError();
    });
    auto t0 = Steady::now();
    EXPECT_TRUE(client.OpenOrWait("Later", 20000));
    EXPECT_LT(Steady::now() - t0, std::chrono::milliseconds(10000));
    maker.join();
    EXPECT_TRUE(server.AcceptPending());
    EXPECT_TRUE(Send(server, "hello"));
    // The server goes as a killed one does: its file stays.
    server.RemoveName();
    LeaveStaleSocket(PipePath("Later"));
  }

  // A server that listens is connected to at once; a shutdown ends the wait.
  MessagePipeServer server;
  ASSERT_TRUE(server.Create("Later"));
  EXPECT_TRUE(client.OpenOrWait("Later", 20000));
  MessagePipeClient other;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    other.Shutdown();
  });
  auto t0 = Steady::now();
  EXPECT_FALSE(other.OpenOrWait("Never", 20000));
  EXPECT_LT(Steady::now() - t0, std::chrono::milliseconds(10000));
  stopper.join();
}

TEST(MessagePipeTest, ServerRemovesOnlyItsOwnFile) {
  TempPipeFolder folder;
  const std::string path = PipePath(kName);
  {
    MessagePipeServer server;
    ASSERT_TRUE(server.Create(kName));
    MessagePipeClient client;
    ASSERT_TRUE(client.Open(kName));
    ASSERT_TRUE(server.AcceptPending());
    // Without its name the server still serves its client, and takes no one else; its lock
    // file goes with the name, so that a later server may make the pipe.
    server.RemoveName();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
    EXPECT_TRUE(Send(server, "still"));
    std::string got;
    ASSERT_TRUE(client.ReadMessage(got));
    EXPECT_EQ(got, "still");
    EXPECT_FALSE(MessagePipeClient().Open(kName));
    MessagePipeServer later;
    ASSERT_TRUE(later.Create(kName)) << later.LastError();
    later.Close();
    EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
    EXPECT_TRUE(Send(server, "still"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  {
    // The files of a later server that took the name, this one's lock file having gone.
    MessagePipeServer server;
    ASSERT_TRUE(server.Create(kName));
    const std::string later = folder.path() + "/later";
    LeaveStaleSocket(later);
    ASSERT_EQ(::rename(later.c_str(), path.c_str()), 0);
    ASSERT_EQ(::unlink((path + ".lock").c_str()), 0);
    std::ofstream(path + ".lock") << "";
    struct stat before {}, after {}, lockBefore {}, lockAfter {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    ASSERT_EQ(::lstat((path + ".lock").c_str(), &lockBefore), 0);
    server.Close();
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(::lstat((path + ".lock").c_str(), &lockAfter), 0);
    EXPECT_EQ(lockAfter.st_ino, lockBefore.st_ino);
  }
}

}  // namespace
}  // namespace vorn
