// vorn-devsim --dir DIR --scenario FILE   serve the simulated world in DIR until stopped
// vorn-devsim ctl --dir DIR JSON          send one control command and print the answer
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "FolderCommands.h"
#include "SimLink.h"
#include "Simulator.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: vorn-devsim --dir DIR --scenario FILE\n"
               "       vorn-devsim ctl --dir DIR JSON\n");
  return 2;
}

nlohmann::json SendToSimulator(const std::string& dir, const nlohmann::json& command) {
  int fd = vorn::sim::Connect(dir);
  if (fd < 0) return {{"ok", false}, {"error", "no simulator serves " + dir}};
  nlohmann::json answer = {{"ok", false}, {"error", "no answer from the simulator"}};
  std::string text;
  if (vorn::sim::SendJson(fd, command) && vorn::sim::RecvMessage(fd, text, 10000) == vorn::sim::RecvStatus::Ok) {
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_discarded()) answer = parsed;
  }
  close(fd);
  return answer;
}

int RunCtl(const std::string& dir, const std::string& text) {
  nlohmann::json command = nlohmann::json::parse(text, nullptr, false);
  if (!command.is_object() || !command.contains("cmd") || !command["cmd"].is_string()) {
    std::printf("{\"ok\":false,\"error\":\"not a command object\"}\n");
    return 1;
  }
  nlohmann::json answer;
  if (const auto* handler = vorn::devsim::FindFolderCommand(command["cmd"].get<std::string>())) {
    try {
      answer = (*handler)(dir, command);
    } catch (const std::exception& e) {
      answer = {{"ok", false}, {"error", e.what()}};
    }
  } else {
    answer = SendToSimulator(dir, command);
  }
  std::printf("%s\n", answer.dump().c_str());
  return answer.value("ok", true) ? 0 : 1;
}

int Serve(const std::string& dir, const std::string& scenario) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any thread starts
  vorn::devsim::Simulator sim(dir);
  try {
    sim.LoadScenarioFile(scenario);
    sim.Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorn-devsim: %s\n", e.what());
    return 1;
  }
  int sig = 0;
  sigwait(&stop, &sig);
  sim.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, scenario, json;
  bool ctl = argc > 1 && std::strcmp(argv[1], "ctl") == 0;
  for (int i = ctl ? 2 : 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) dir = argv[++i];
    else if (std::strcmp(argv[i], "--scenario") == 0 && i + 1 < argc) scenario = argv[++i];
    else if (ctl && json.empty()) json = argv[i];
    else return Usage();
  }
  if (dir.empty()) return Usage();
  if (ctl) return json.empty() ? Usage() : RunCtl(dir, json);
  if (scenario.empty()) return Usage();
  return Serve(dir, scenario);
}
