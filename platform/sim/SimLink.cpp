/*
 * Finds the simulator through the VORN_SIM folder, opens a sequenced-packet Unix socket to its
 * devsim.sock and moves whole messages over it. Connect hands the caller a descriptor it then
 * owns. SendMessage and SendJson write one message each. RecvMessage waits with poll, learns the
 * size of the next message by peeking, and reads it whole. Request strings these together for a
 * single JSON exchange on a fresh connection that closes when it returns.
 */
#include "SimLink.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "BoundedJson.h"
#include "UniqueFd.h"

namespace vorn::sim {

std::string Folder() {
  const char* v = std::getenv("VORN_SIM");
  return v ? std::string(v) : std::string();
}

bool Active() { return !Folder().empty(); }

int Connect(const std::string& folder) {
  if (folder.empty()) {
    errno = ENOENT;
    return -1;
  }
  std::string path = folder + "/devsim.sock";
  sockaddr_un addr{};
  // sun_path must also hold the terminating NUL, so a path exactly as long as sun_path is rejected
  // too.
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd || connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  // Ownership passes to the caller only after connect succeeded; on any failure before that,
  // UniqueFd closes the socket.
  return fd.release();
}

bool SendMessage(int fd, const void* data, size_t size) {
  for (;;) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    // Anything short of the whole size is a failure. MSG_NOSIGNAL makes a hung-up peer fail with
    // EPIPE instead of raising SIGPIPE.
    if (n == static_cast<ssize_t>(size)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

bool SendJson(int fd, const nlohmann::json& message) {
  std::string text = message.dump();
  return SendMessage(fd, text.data(), text.size());
}

RecvStatus RecvMessage(int fd, std::string& message, int timeoutMs, int wakeFd) {
  pollfd fds[2] = {{fd, POLLIN | POLLRDHUP, 0}, {wakeFd, POLLIN, 0}};
  int count = wakeFd >= 0 ? 2 : 1;
  for (;;) {
    int r = poll(fds, count, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return RecvStatus::Failed;
    if (r == 0) return RecvStatus::TimedOut;
    break;
  }
  // The wake descriptor is checked first, so a wake-up wins even when a message is also waiting.
  if (count == 2 && (fds[1].revents & POLLIN)) return RecvStatus::Woken;
  // POLLHUP without data means the simulator dropped the connection (device unplugged).
  if (!(fds[0].revents & POLLIN)) return RecvStatus::Closed;
  // Peek at the size first so that no message is ever cut short.
  for (;;) {
    // Peeking with MSG_TRUNC and no buffer gives the full length of the next packet without
    // consuming it.
    ssize_t size = recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
    if (size < 0 && errno == EINTR) continue;
    if (size < 0) return RecvStatus::Failed;
    message.resize(static_cast<size_t>(size));
    ssize_t n = recv(fd, message.data(), message.size(), 0);
    // The message is still queued after EINTR, so the loop peeks its size again before reading.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return RecvStatus::Failed;
    message.resize(static_cast<size_t>(n));
    if (n == 0 && (fds[0].revents & (POLLHUP | POLLRDHUP))) {
      // A zero-length read is the end of the stream, or an empty message sent just before
      // the hang-up: only a message still queued behind it tells the two apart.
      char byte;
      if (recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return RecvStatus::Closed;
    }
    return RecvStatus::Ok;
  }
}

std::optional<nlohmann::json> Request(const nlohmann::json& request, int timeoutMs) {
  UniqueFd fd(Connect(Folder()));
  if (!fd) return std::nullopt;
  std::optional<nlohmann::json> answer;
  std::string text;
  // A failed send, an answer that is not Ok, or text that does not parse all leave answer empty.
  if (SendJson(fd.get(), request) && RecvMessage(fd.get(), text, timeoutMs) == RecvStatus::Ok) {
    nlohmann::json parsed = ParseBoundedJson(text);
    if (!parsed.is_discarded()) answer = std::move(parsed);
  }
  return answer;
}

}  // namespace vorn::sim
