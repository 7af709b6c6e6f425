// Messages between the simulated backends and the simulator: whole messages, and a hang-up
// that is never mistaken for an empty message (nor the other way round).
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SimLink.h"

namespace vorn {
namespace {

using sim::RecvStatus;

struct Step {
  RecvStatus status;
  std::string message;
};

TEST(SimLinkTest, EmptyMessagesAreMessagesAndTheHangUpComesAfterThem) {
  struct Case {
    const char* name;
    std::vector<std::string> sent;
    bool hangUp;
    std::vector<Step> received;
  };
  // Each case lists what is sent, whether the sender then closes, and what successive reads must
  // return. "hang-up alone" shows that Closed repeats.
  const Case cases[] = {
      {"empty, then a report", {"", "ab"}, false, {{RecvStatus::Ok, ""}, {RecvStatus::Ok, "ab"}, {RecvStatus::TimedOut, ""}}},
      {"empty, a report, hang-up", {"", "ab"}, true, {{RecvStatus::Ok, ""}, {RecvStatus::Ok, "ab"}, {RecvStatus::Closed, ""}}},
      {"a report, hang-up", {"xyz"}, true, {{RecvStatus::Ok, "xyz"}, {RecvStatus::Closed, ""}}},
      {"hang-up alone", {}, true, {{RecvStatus::Closed, ""}, {RecvStatus::Closed, ""}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    int fds[2];
    // A SEQPACKET pair keeps message boundaries and carries zero-length messages, for which recv
    // returns 0 just as it does on hang-up.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    for (const std::string& m : k.sent) ASSERT_TRUE(sim::SendMessage(fds[1], m.data(), m.size()));
    if (k.hangUp) ::close(fds[1]);
    for (const Step& step : k.received) {
      // Preset so that a read reporting Ok without filling the message would show.
      std::string message = "stale";
      // Waits 50 ms; with nothing queued and the peer still open, the result is TimedOut.
      RecvStatus status = sim::RecvMessage(fds[0], message, 50);
      EXPECT_EQ(status, step.status);
      if (status == RecvStatus::Ok) {
        EXPECT_EQ(message, step.message);
      }
    }
    ::close(fds[0]);
    if (!k.hangUp) ::close(fds[1]);
  }
}

}  // namespace
}  // namespace vorn
