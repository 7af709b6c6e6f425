// libFuzzer driver: any message sent as the first one of a connection to the simulator's
// socket, and any command that `vorn-devsim ctl` carries out on the folder itself, gets an
// answer (or a hang-up) and leaves the simulator serving.
//
// Input: one message. A JSON object whose "cmd" names a folder command goes to that command
// on the simulator's folder; anything else goes through the socket as the first message of
// a fresh connection. Each input starts from the same world.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BoundedJson.h"
#include "FolderCommands.h"
#include "FuzzFolder.h"
#include "SimLink.h"
#include "Simulator.h"

namespace {

using nlohmann::json;
using vorn::devsim::Simulator;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

const json& Scenario() {
  static const json scenario = json::parse(R"({"devices":[
    {"name":"stick","pid":"0x0002","parts":[{"type":48641,"serial":"112233445566778899AABBCC",
      "params":{"0x10":"01020304"}},{"type":48642}],
     "controller":{"axes":3,"buttons":12,"hats":1,"range":[0,65535]}},
    {"name":"pad","manufacturer":"Other","hid":true,"controller":{"axes":2}}]})");
  return scenario;
}

// The world, served for the life of the process from a folder removed at its end.
struct World {
  vorn::testing::FuzzFolder dir{"vorn-sim-request-fuzzer"};
  const std::string& folder = dir.path();
  Simulator sim{folder};
  World() {
    sim.LoadScenario(Scenario());
    sim.Start();
  }
  ~World() { sim.Stop(); }
};

World& TheWorld() {
  static World world;
  return world;
}

// What the simulator answers on a fresh connection; false when it cannot be reached.
bool Ask(const std::string& folder, const void* data, size_t size, std::string& answer) {
  int fd = vorn::sim::Connect(folder);
  if (fd < 0) return false;
  bool sent = vorn::sim::SendMessage(fd, data, size);
  vorn::sim::RecvStatus status = sent ? vorn::sim::RecvMessage(fd, answer, 5000) : vorn::sim::RecvStatus::Failed;
  ::close(fd);
  return !sent || status != vorn::sim::RecvStatus::TimedOut;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& world = TheWorld();
  world.sim.LoadScenario(Scenario());
  const std::string& folder = world.folder;
  const std::string text(reinterpret_cast<const char*>(data), size);

  json command = vorn::ParseBoundedJson(text);  // as `vorn-devsim ctl` reads it
  const vorn::devsim::FolderCommand* handler = nullptr;
  if (command.is_object() && command.contains("cmd") && command["cmd"].is_string())
    handler = vorn::devsim::FindFolderCommand(command["cmd"].get<std::string>());
  std::string answer;
  if (handler) {
    try {
      (*handler)(folder, command);
    } catch (const std::exception&) {
      // A refused command: ctl prints the error.
    }
  } else {
    Check(Ask(folder, data, size, answer), "the simulator answers within its time");
  }
  // Whatever came before, the next connection is served.
  const char list[] = R"({"op":"hid_list"})";
  Check(Ask(folder, list, sizeof list - 1, answer) && json::parse(answer, nullptr, false).contains("devices"),
        "the simulator serves on");
  return 0;
}
