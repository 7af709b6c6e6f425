#include "MessagePipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "LockFile.h"

namespace vorn {
namespace {

std::string SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return {};
}

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

bool PeerCredentials(int fd, ucred& cred) {
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred;
}

}  // namespace

std::string PipeFolder(std::string* error) {
  std::string dir;
  bool shared = false;  // in the temporary folder that every user may write
  // A relative folder would change with the working folder: XDG_RUNTIME_DIR is then passed
  // over, as the XDG base directory rules say; VORN_PIPE_DIR, named for us, is refused.
  if (const char* v = std::getenv("VORN_PIPE_DIR"); v && *v) {
    dir = v;
    if (*v != '/') return SetError(error, "pipe folder is not an absolute path: " + dir);
  } else if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/') {
    dir = x;
  } else {
    const char* t = std::getenv("TMPDIR");
    dir = std::string(t && *t ? t : "/tmp") + "/vorn-" + std::to_string(::geteuid());
    shared = true;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return SetError(error, ErrnoText("cannot create pipe folder " + dir));
  // The folder is what keeps other users away from the socket; a folder someone else
  // owns or can enter (say, planted in the shared temporary folder) is not used. Nor is a
  // link there: another user may plant one, leading to a folder of ours that is not the
  // pipe folder. Once checked it stays ours: the temporary folder is sticky.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (shared ? O_NOFOLLOW : 0)));
  if (!fd) {
    if (errno != ENOTDIR && errno != ELOOP) return SetError(error, ErrnoText("cannot read pipe folder " + dir));
    struct stat link {};
    if (::lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      return SetError(error, "pipe folder is a link: " + dir);
    return SetError(error, "pipe folder is not a folder: " + dir);
  }
  struct stat st {};
  const bool read = ::fstat(fd.get(), &st) == 0;
  fd.reset();
  if (!read) return SetError(error, ErrnoText("cannot read pipe folder " + dir));
  if (st.st_uid != ::geteuid()) return SetError(error, "pipe folder belongs to another user: " + dir);
  if (st.st_mode & 077) return SetError(error, "pipe folder is open to other users: " + dir);
  return dir;
}

std::string PipePath(const std::string& name, std::string* error) {
  std::string dir = PipeFolder(error);
  if (dir.empty()) return {};
  std::string path = dir + "/" + name;
  sockaddr_un addr;
  if (name.empty() || name.find('/') != std::string::npos || !FillAddress(path, addr))
    return SetError(error, "pipe path is not usable: " + path);
  return path;
}

bool PeerHasUid(int fd, uid_t expectedUid) {
  ucred cred{};
  return PeerCredentials(fd, cred) && cred.uid == expectedUid;
}

// ---- MessagePipeEnd ----

MessagePipeEnd::MessagePipeEnd() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MessagePipeEnd::~MessagePipeEnd() = default;

void MessagePipeEnd::Disconnect() { fd_.reset(); }

void MessagePipeEnd::Shutdown() {
  shutdown_.store(true);
  uint64_t one = 1;
  // The counter stays non-zero, so every later wait sees it too.
  [[maybe_unused]] ssize_t r = ::write(wake_.get(), &one, sizeof one);
}

namespace {

// Waits for events on fd or the wake-up; revents gets fd's events. No time-out: the pipe
// has none, and shutdown comes through the wake-up.
bool WaitFor(int fd, int wake, short events, short* revents, const std::atomic<bool>& shutdown) {
  for (;;) {
    if (shutdown.load()) return false;
    pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    int n = ::poll(fds, wake >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents) return false;
    if (fds[0].revents & POLLNVAL) return false;
    if (fds[0].revents) {
      if (revents) *revents = fds[0].revents;
      return true;
    }
  }
}

}  // namespace

bool MessagePipeEnd::WaitReadable(int fd) { return WaitFor(fd, wake_.get(), POLLIN, nullptr, shutdown_); }

void MessagePipeEnd::WaitReadableFor(int fd, int timeoutMs) {
  if (shutdown_.load()) return;
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
  ::poll(fds, 2, timeoutMs);  // an interrupted wait ends early, as a spurious one may
}

bool MessagePipeEnd::WriteMessage(const void* data, size_t size) {
  while (fd_ && !shutdown_.load()) {
    ssize_t r = ::send(fd_.get(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r >= 0) return static_cast<size_t>(r) == size;  // a seqpacket send is all or nothing
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    short rev = 0;
    if (!WaitFor(fd_.get(), wake_.get(), POLLOUT, &rev, shutdown_)) return false;
    if (rev & (POLLERR | POLLHUP)) return false;
  }
  return false;
}

bool MessagePipeEnd::ReadMessage(std::string& out, size_t maxBytes) {
  out.clear();
  while (fd_) {
    short rev = 0;
    if (!WaitFor(fd_.get(), wake_.get(), POLLIN | POLLRDHUP, &rev, shutdown_)) return false;
    // The real length of the next message, without taking it.
    ssize_t n = ::recv(fd_.get(), nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    // Zero bytes is the end of the stream once the peer has gone; otherwise an empty message.
    if (n == 0 && (rev & (POLLHUP | POLLRDHUP | POLLERR))) return false;
    size_t size = static_cast<size_t>(n);
    if (size > maxBytes) {
      // Too long for the reader's buffer: a failed read, as a message-mode read reports it.
      // The message is taken off so nothing of it is mistaken for the next one.
      char dummy;
      [[maybe_unused]] ssize_t r = ::recv(fd_.get(), &dummy, 0, MSG_DONTWAIT);
      return false;
    }
    out.resize(size);
    ssize_t got = ::recv(fd_.get(), size ? out.data() : nullptr, size, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      out.clear();
      return false;
    }
    out.resize(static_cast<size_t>(got));
    return static_cast<size_t>(got) == size;
  }
  return false;
}

// ---- MessagePipeServer ----

MessagePipeServer::~MessagePipeServer() { Close(); }

bool MessagePipeServer::Create(const std::string& name) {
  Close();
  error_.clear();
  std::string path = PipePath(name, &error_);
  if (path.empty()) return false;
  // The socket is made under a name of its own and renamed into place once it listens, so
  // that a client woken by the pipe's name never finds a socket that refuses it yet.
  const std::string fresh = path + ".new";
  sockaddr_un addr;
  if (!FillAddress(fresh, addr)) {
    error_ = "pipe path is not usable: " + fresh;
    return false;
  }
  // The lock file says whether a server lives; probing the socket would connect to that
  // server and take the place of its client.
  lock_path_ = path + ".lock";
  lock_.reset(TakeLockFile(lock_path_, 0, 0600));
  if (!lock_) {
    error_ = errno == EWOULDBLOCK ? "pipe " + path + " already has a server" : ErrnoText("cannot lock pipe " + lock_path_);
    return false;
  }
  // Whatever socket files are left belong to a server that has died; the pipe's own is
  // replaced by the rename.
  ::unlink(fresh.c_str());
  struct stat st {};
  listen_.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listen_ || ::bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error_ = ErrnoText("cannot create pipe " + path);
    listen_.reset();
    lock_.reset();
    return false;
  }
  ::chmod(fresh.c_str(), 0600);
  // One instance: a single client is served; others wait in the backlog.
  if (::listen(listen_.get(), 1) != 0 || ::lstat(fresh.c_str(), &st) != 0 || ::rename(fresh.c_str(), path.c_str()) != 0) {
    error_ = ErrnoText("cannot listen on pipe " + path);
    ::unlink(fresh.c_str());
    Close();
    return false;
  }
  path_ = path;
  file_ = {st.st_dev, st.st_ino};
  return true;
}

bool MessagePipeServer::AcceptOne(bool wait) {
  while (listen_ && !IsShutDown()) {
    UniqueFd c(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!c) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      // Every client that has connected by now is taken before one is chosen.
      if (ServeWaiting()) return true;
      if (!wait || !WaitReadable(listen_.get())) return false;
      continue;
    }
    if (!PeerHasUid(c.get(), ::geteuid())) continue;  // another user's process: refused
    waiting_.push_back(std::move(c));
  }
  return false;
}

bool MessagePipeServer::ServeWaiting() {
  // The process that started this one goes first: of the clients waiting (a process of each
  // of two applications, say), it is the one that came for this server. The others wait on.
  const pid_t parent = ::getppid();
  auto chosen = waiting_.end();
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    pollfd peer{it->get(), POLLRDHUP, 0};
    if (::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL))) {
      it = waiting_.erase(it);  // a client that has given up
      continue;
    }
    ucred cred{};
    const bool fromParent = PeerCredentials(it->get(), cred) && cred.pid == parent;
    if (chosen == waiting_.end() || fromParent) chosen = it;
    if (fromParent) break;
    ++it;
  }
  if (chosen == waiting_.end()) return false;
  fd_ = std::move(*chosen);
  waiting_.erase(chosen);
  return true;
}

bool MessagePipeServer::AcceptPending() { return Connected() || AcceptOne(false); }

bool MessagePipeServer::WaitForClient() {
  Disconnect();
  return AcceptOne(true);
}

bool MessagePipeServer::WriteMessage(const void* data, size_t size) {
  return AcceptPending() && MessagePipeEnd::WriteMessage(data, size);
}

void MessagePipeServer::RemoveName() {
  // The lock goes with the name: held on to until the end, it keeps no later server out.
  RemoveLockFile(lock_path_, lock_.get());
  if (path_.empty()) return;
  // Only the socket this server made: a file that has taken its place since (a later
  // server's, with the lock file gone) is left alone. The lock is still held here.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == file_.first && st.st_ino == file_.second)
    ::unlink(path_.c_str());
  path_.clear();
}

void MessagePipeServer::Close() {
  Disconnect();
  waiting_.clear();
  RemoveName();
  listen_.reset();
  lock_.reset();
}

// ---- MessagePipeClient ----

namespace {

// How long a client waits before it tries a server that is busy with another client again.
constexpr int kBusyRetryMs = 10;
// Without a watch, how often the pipe's file is looked at: twice in each of the server's
// 300 ms message periods, so that a new server is reached before its first message. Each
// look is a stat, but its wake-up costs more than the stat: more often costs a waiting
// process more than it does with a watch.
constexpr int kFilePollMs = 150;

// What a path names now, to tell a new file from the one that was there: nothing, or the
// file's identity and change time.
struct FileState {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec changed{};
  bool operator==(const FileState& o) const {
    return dev == o.dev && ino == o.ino && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

FileState StateOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_ctim};
}

// True when the events waiting on the watch may have made the pipe called name: an event
// of that name, or one that says events were lost or the watch has ended.
bool PipeMayBeMade(int watch, const std::string& name) {
  alignas(inotify_event) char buffer[4096];
  bool made = false;
  for (;;) {
    ssize_t n = ::read(watch, buffer, sizeof buffer);
    if (n <= 0) return made || (n < 0 && errno != EAGAIN && errno != EINTR);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED) || (event->len && name == event->name)) made = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

}  // namespace

int MessagePipeClient::Connect(const std::string& path) {
  sockaddr_un addr;
  if (!FillAddress(path, addr)) return EINVAL;
  UniqueFd s(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s) return errno;
  connect_attempts_.fetch_add(1, std::memory_order_relaxed);
  // Non-blocking: a server that is busy with another client refuses at once (EAGAIN)
  // instead of holding the caller in connect().
  ucred server{};
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return errno;
  if (!PeerCredentials(s.get(), server) || server.uid != ::geteuid()) return EPERM;
  fd_ = std::move(s);
  server_pid_ = server.pid;
  return 0;
}

bool MessagePipeClient::Open(const std::string& name) {
  Disconnect();
  if (IsShutDown()) return false;
  std::string path = PipePath(name);
  return !path.empty() && Connect(path) == 0;
}

bool MessagePipeClient::OpenOrWait(const std::string& name, int timeoutMs, std::string* folderError) {
  Disconnect();
  if (folderError) folderError->clear();
  if (IsShutDown()) return false;
  const std::string path = PipePath(name, folderError);
  if (path.empty()) {
    WaitReadableFor(-1, timeoutMs);
    return false;
  }
  // Watched before the connect, so that a pipe made in between still ends the wait. Where
  // inotify cannot be had (the user's instances or watches used up) it is tried again at
  // the next call; meanwhile the pipe's file is looked at now and then.
  UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (watch && ::inotify_add_watch(watch.get(), path.substr(0, path.rfind('/')).c_str(), IN_CREATE | IN_MOVED_TO) < 0)
    watch.reset();
  const FileState before = !watch ? StateOf(path) : FileState{};
  const int error = Connect(path);
  if (error == 0) return true;
  // No file, or one that refuses (left by a server that has ended): no server until a new
  // one makes the pipe. A busy server is tried again soon.
  const int waitMs = error == EAGAIN ? std::min(timeoutMs, kBusyRetryMs) : timeoutMs;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  bool made = false;
  while (!made && !IsShutDown()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (watch) {
      WaitReadableFor(watch.get(), static_cast<int>(left.count()));
      made = PipeMayBeMade(watch.get(), name);
    } else {
      WaitReadableFor(-1, static_cast<int>(std::min<long>(left.count(), kFilePollMs)));
      made = !(StateOf(path) == before);
    }
  }
  watch.reset();
  // A new server listens by the time its pipe has its name.
  return made && !IsShutDown() && Connect(path) == 0;
}

}  // namespace vorn
