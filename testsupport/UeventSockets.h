// Lost uevents for tests. The test binary defines socket, close, poll, recv and recvmsg itself
// (UeventSockets.cpp), which puts them before every library of the process, umockdev's
// preload too; they pass through unchanged except on the uevent sockets that a call below
// takes hold of (the netlink sockets of NETLINK_KOBJECT_UEVENT open at that moment, as
// libudev's monitors make them), so that a test can lose what reaches a monitor and then
// have its socket report the loss as the kernel does.
#pragma once
#include <string>

namespace vorn::testing::uevents {

// From now, the messages that reach the uevent sockets open now are taken away unread;
// a poll never reports them readable.
void Hold();
// Whether a message taken away so far told of that action ("add", "remove") in that
// subsystem ("hidraw").
bool Lost(const std::string& action, const std::string& subsystem);
// Ends the hold as an overflowed queue does: each socket held reports POLLERR until its next
// receive, which fails with ENOBUFS; then messages come as before.
void Overflow();
// The uevent sockets open now break for good: every poll reports POLLERR and every receive
// fails with EIO.
void Break();
// From now until OpenNewSockets, a uevent socket being made waits inside socket(): a
// monitor made meanwhile lists what is there only once the gate opens.
void HoldNewSockets();
// Whether a socket() call waits at the gate now.
bool NewSocketWaiting();
void OpenNewSockets();
// From now on a uevent socket being made fails with error (0: made again), as when the
// process has no descriptor left.
void RefuseNewSockets(int error);
// How many uevent sockets were refused since RefuseNewSockets last set a refusal.
int RefusedSockets();
// Every socket back to normal, the messages taken forgotten, the gate open, none refused.
void Reset();

}  // namespace vorn::testing::uevents
