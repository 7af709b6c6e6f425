// Message pipes: a named, per-user channel that carries whole messages in both directions,
// one server and at most one client at a time. Built on AF_UNIX SOCK_SEQPACKET sockets in a
// folder that only the user can enter; both ends talk only to a process of the same user.
// No call has a time-out: a blocking wait ends with a message, a failure or Shutdown().
// Writes never raise SIGPIPE.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "UniqueFd.h"

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn {

// The folder of the user's pipes: $VORN_PIPE_DIR, else $XDG_RUNTIME_DIR, else
// "<temporary folder>/vorn-<uid>". It is created (0700) when missing and must be a real
// folder owned by the user that no one else can enter. A relative VORN_PIPE_DIR is refused,
// a relative XDG_RUNTIME_DIR passed over. "" and error text on failure.
std::string PipeFolder(std::string* error = nullptr);

// The socket path of a pipe name in PipeFolder(); "" and error text on failure (also when
// the path does not fit a socket address).
std::string PipePath(const std::string& name, std::string* error = nullptr);

// True when the process at the other end of the connected socket fd runs as expectedUid.
bool PeerHasUid(int fd, uid_t expectedUid);

// What one end has in common: the connected socket and the wake-up used by Shutdown().
// Each end is used by one thread at a time; only Shutdown() may be called from another.
class MessagePipeEnd {
 public:
  MessagePipeEnd();
  virtual ~MessagePipeEnd();
  MessagePipeEnd(const MessagePipeEnd&) = delete;
  MessagePipeEnd& operator=(const MessagePipeEnd&) = delete;

  // Sends one whole message. false when not connected, the peer is gone, or shut down.
  virtual bool WriteMessage(const void* data, size_t size);
  // Waits for one whole message and stores it in out. false when not connected, the peer
  // is gone, the message is longer than maxBytes (it is discarded), or shut down.
  bool ReadMessage(std::string& out, size_t maxBytes = static_cast<size_t>(-1));

  bool Connected() const { return static_cast<bool>(fd_); }
  // Drops the connection (the peer's next read or write fails).
  void Disconnect();
  // Wakes every blocking call of this end and makes all later ones fail. Any thread.
  void Shutdown();
  bool IsShutDown() const { return shutdown_.load(); }

 protected:
  // Waits until fd is readable or Shutdown() was called; false on shutdown or error.
  bool WaitReadable(int fd);
  // The same for at most timeoutMs; fd may be -1 (then only the time-out or Shutdown()).
  void WaitReadableFor(int fd, int timeoutMs);

  UniqueFd fd_;

 private:
  UniqueFd wake_;  // eventfd, signalled by Shutdown()
  std::atomic<bool> shutdown_{false};
};

// The server end. Create() makes the pipe; a second server of the same name is refused
// while the first lives, and a socket file left by a dead server is replaced. The pipe's
// file appears once the server listens.
class MessagePipeServer : public MessagePipeEnd {
 public:
  ~MessagePipeServer() override;

  // false and LastError() when the pipe cannot be made or another server has it.
  bool Create(const std::string& name);
  // Takes a client that has already connected, without waiting. A connected client is kept.
  // Of several, the process that started this one is taken if it is among them, else the
  // first; the others are kept waiting.
  bool AcceptPending();
  // Waits for the next client of the same user; false on shutdown or error.
  bool WaitForClient();
  // Writes as the original pipe did: a client that has connected by now is served,
  // otherwise the write fails.
  bool WriteMessage(const void* data, size_t size) override;
  // Removes the pipe's files (its socket and its lock), so that no new client comes and a
  // later server may make the pipe; a connected client is kept. A file that is no longer
  // this server's is left alone. Close() does it too.
  void RemoveName();
  void Close();
  const std::string& LastError() const { return error_; }

 private:
  bool AcceptOne(bool wait);
  // Serves one of waiting_ (as AcceptPending says); false when none is left.
  bool ServeWaiting();

  UniqueFd listen_;
  std::vector<UniqueFd> waiting_;  // clients taken but not served
  UniqueFd lock_;  // held flock: the pipe's one server lives
  std::string lock_path_;
  std::string path_;                // "" once the file is removed
  std::pair<dev_t, ino_t> file_{};  // the socket file it made
  std::string error_;
};

// The client end.
class MessagePipeClient : public MessagePipeEnd {
 public:
  // Connects to the server of that name; false when none listens, or it is not the user's.
  bool Open(const std::string& name);
  // Open(), and when no server listens yet (no pipe, or a file left by a server that has
  // ended) waits up to timeoutMs for a server to make the pipe anew, then connects to it;
  // a server busy with another client is tried again after a short wait. false when not
  // connected by then, and at once on Shutdown(). A client waiting for its server calls
  // it over and over, idle in between. When the pipe folder cannot be used, folderError
  // (if given) gets why and the call waits the whole time; otherwise it is emptied.
  bool OpenOrWait(const std::string& name, int timeoutMs, std::string* folderError = nullptr);
  void Close() { Disconnect(); }
  // The process of the server last connected to (0 before the first).
  pid_t ServerPid() const { return server_pid_; }
  // How many connections this end has tried to make. Any thread.
  unsigned long ConnectAttempts() const { return connect_attempts_.load(std::memory_order_relaxed); }

 private:
  // Connects to the socket at path: 0, or the errno of the failure.
  int Connect(const std::string& path);

  pid_t server_pid_ = 0;
  std::atomic<unsigned long> connect_attempts_{0};
};

}  // namespace vorn

#pragma GCC visibility pop
