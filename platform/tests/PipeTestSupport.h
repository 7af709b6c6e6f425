// Helpers for tests of the message pipe and its users: a stale socket, with the private pipe
// folder, child processes and bounded waits of the test-support library.
#pragma once
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "TempFolder.h"
#include "TimeLimit.h"
#include "Wait.h"

namespace vorn::testing {

// A socket file as a server leaves it when it dies: bound, never listened on, closed.
inline void LeaveStaleSocket(const std::string& path) {
  int s = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  ::close(s);
}

}  // namespace vorn::testing
