// The link between the simulated backends and the device simulator serving the folder named
// by VORN_SIM: one AF_UNIX SOCK_SEQPACKET connection per open object, at DIR/devsim.sock.
// A connection starts with one JSON request; what follows depends on the request (an open
// device then carries whole reports, a notification subscription JSON events).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn::sim {

// The folder named by VORN_SIM, or "" when the simulated world is not selected.
std::string Folder();
bool Active();

// Connects to the simulator of the folder; -1 with errno when none serves it.
int Connect(const std::string& folder);

bool SendMessage(int fd, const void* data, size_t size);
bool SendJson(int fd, const nlohmann::json& message);

enum class RecvStatus { Ok, TimedOut, Woken, Closed, Failed };
// Waits up to timeoutMs (negative: no limit) for one whole message (an empty one is Ok);
// wakeFd (an eventfd, or -1) ends the wait early with Woken; Closed when the peer hung up.
RecvStatus RecvMessage(int fd, std::string& message, int timeoutMs, int wakeFd = -1);

// One request on a fresh connection and its JSON answer; nullopt when the simulator cannot
// be reached or answers nothing within timeoutMs.
std::optional<nlohmann::json> Request(const nlohmann::json& request, int timeoutMs = 2000);

}  // namespace vorn::sim

#pragma GCC visibility pop
