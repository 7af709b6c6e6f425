// vorn-devsim --dir DIR --scenario FILE   serve the simulated world in DIR until stopped
// vorn-devsim ctl --dir DIR JSON          send one control command and print the answer
// vorn-devsim --linux [--dir DIR] --scenario FILE [-- COMMAND...]
//     under umockdev-wrapper: present the scenario's HID devices as a testbed of hidraw
//     nodes and its game controllers as event nodes, played by the simulator, serve
//     /dev/uinput (each device made there an event node too), and run COMMAND inside it (exit status: its own), or serve until
//     stopped. ctl plugs and unplugs through --dir as before; {"cmd":"uinput"} tells what
//     programs made on /dev/uinput and what they wrote, and with "refuse":"UI_DEV_CREATE"
//     (a request of the node) and "errno":N makes that request fail from then on (0: no more).
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <libevdev/libevdev.h>
#include <linux/uinput.h>

#include "BoundedJson.h"
#include "CommandFields.h"
#include "Controllers.h"
#include "FolderCommands.h"
#include "SimLink.h"
#include "SimTestbed.h"
#include "Simulator.h"
#include "UinputServer.h"

namespace {

// Asked for, on standard output; else for a wrong command line, on standard error.
int Usage(bool asked = false) {
  std::fputs("usage: vorn-devsim --dir DIR --scenario FILE\n"
             "       vorn-devsim ctl --dir DIR JSON\n"
             "       vorn-devsim --linux [--dir DIR] --scenario FILE [-- COMMAND...]\n",
             asked ? stdout : stderr);
  return asked ? 0 : 2;
}

nlohmann::json SendToSimulator(const std::string& dir, const nlohmann::json& command) {
  int fd = vorn::sim::Connect(dir);
  if (fd < 0) return {{"ok", false}, {"error", "no simulator serves " + dir}};
  nlohmann::json answer = {{"ok", false}, {"error", "no answer from the simulator"}};
  std::string text;
  if (vorn::sim::SendJson(fd, command) && vorn::sim::RecvMessage(fd, text, 10000) == vorn::sim::RecvStatus::Ok) {
    nlohmann::json parsed = vorn::ParseBoundedJson(text);
    if (!parsed.is_discarded()) answer = parsed;
  }
  close(fd);
  return answer;
}

int RunCtl(const std::string& dir, const std::string& text) {
  std::string error;
  nlohmann::json command = vorn::ParseBoundedJson(text, &error);
  if (!command.is_object() || !command.contains("cmd") || !command["cmd"].is_string()) {
    const nlohmann::json refusal = {{"ok", false}, {"error", error.empty() ? "not a command object" : "not a command object: " + error}};
    std::printf("%s\n", refusal.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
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

std::string CodeName(unsigned type, unsigned code) {
  const char* name = libevdev_event_code_get_name(type, code);
  return name ? name : std::to_string(type) + ":" + std::to_string(code);
}

// The requests of /dev/uinput that {"cmd":"uinput","refuse":NAME} names.
const std::map<std::string, unsigned long> kUinputRequests = {
    {"UI_SET_EVBIT", UI_SET_EVBIT}, {"UI_SET_KEYBIT", UI_SET_KEYBIT}, {"UI_SET_ABSBIT", UI_SET_ABSBIT},
    {"UI_SET_PHYS", UI_SET_PHYS},   {"UI_DEV_SETUP", UI_DEV_SETUP},   {"UI_ABS_SETUP", UI_ABS_SETUP},
    {"UI_DEV_CREATE", UI_DEV_CREATE}};

// The devices programs made on /dev/uinput: their ids, event nodes ("" once gone), objects,
// where they are now and the frames written to them ("CODE VALUE" each, the SYN_REPORT that
// ends a frame left out).
nlohmann::json UinputAnswer(const std::vector<vorn::testbed::UinputDevice>& devices) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& d : devices) {
    nlohmann::json axes = nlohmann::json::object(), keys = nlohmann::json::array(), pressed = nlohmann::json::array();
    for (const auto& [code, info] : d.axes)
      axes[CodeName(EV_ABS, code)] = {{"value", info.value}, {"min", info.minimum}, {"max", info.maximum}};
    for (uint16_t key : d.keys) keys.push_back(CodeName(EV_KEY, key));
    for (uint16_t key : d.pressed) pressed.push_back(CodeName(EV_KEY, key));
    nlohmann::json frames = nlohmann::json::array();
    for (const auto& frame : d.frames) {
      nlohmann::json events = nlohmann::json::array();
      for (const input_event& e : frame)
        if (!(e.type == EV_SYN && e.code == SYN_REPORT)) events.push_back(CodeName(e.type, e.code) + " " + std::to_string(e.value));
      frames.push_back(events);
    }
    list.push_back({{"number", d.number}, {"name", d.name}, {"phys", d.phys}, {"live", d.live}, {"event", d.nodes.devnode},
                    {"bustype", d.id.bustype}, {"vendor", d.id.vendor}, {"product", d.id.product}, {"version", d.id.version},
                    {"axes", axes}, {"keys", keys}, {"pressed", pressed}, {"frame_count", d.frame_count}, {"frames", frames}});
  }
  return {{"ok", true}, {"devices", list}};
}

// Waits for the child, passing on the signals that would stop us; its exit status.
int WaitForChild(pid_t child, const sigset_t& signals) {
  for (;;) {
    int sig = 0;
    sigwait(&signals, &sig);
    if (sig != SIGCHLD) {
      kill(child, sig);
      continue;
    }
    int status = 0;
    pid_t r = waitpid(child, &status, WNOHANG);
    if (r == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return 1;
  }
}

int RunLinux(std::string dir, const std::string& scenario, const std::vector<char*>& command) {
  if (!vorn::testbed::Available()) {
    std::fprintf(stderr, "vorn-devsim: --linux runs under umockdev-wrapper\n");
    return 1;
  }
  unsetenv("VORN_SIM");  // the program finds the devices as hidraw nodes
  sigset_t signals;
  sigemptyset(&signals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&signals, sig);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts
  bool ownDir = dir.empty();
  if (ownDir) {
    char folder[] = "/tmp/vorn-devsim-XXXXXX";
    if (!mkdtemp(folder)) {
      std::perror("vorn-devsim: mkdtemp");
      return 1;
    }
    dir = folder;
  }
  int status = 0;
  try {
    vorn::testbed::Testbed bed;
    vorn::testbed::Controllers controllers(bed);
    vorn::testbed::UinputServer uinput(bed, controllers);
    vorn::devsim::Simulator sim(dir);
    sim.SetExtraCommands([&uinput](const nlohmann::json& command, nlohmann::json& answer) {
      if (vorn::devsim::TextField(command, "cmd") != "uinput") return false;
      if (command.contains("refuse")) {
        auto request = kUinputRequests.find(vorn::devsim::TextField(command, "refuse"));
        if (request == kUinputRequests.end() || !command.value("errno", nlohmann::json()).is_number_integer()) {
          answer = {{"ok", false}, {"error", "refuse: a request of /dev/uinput and an errno"}};
          return true;
        }
        uinput.Refuse(request->second, command["errno"].get<int>());
      }
      answer = UinputAnswer(uinput.Devices(vorn::devsim::BoolField(command, "clear", false)));
      return true;
    });
    sim.LoadScenarioFile(scenario);
    sim.Start();
    vorn::testbed::SimTestbed devices(sim, bed, &controllers);
    if (command.size() > 1) {
      pid_t child = fork();
      if (child == 0) {  // only what is safe in the child of a process with threads
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        execvp(command[0], command.data());
        const char why[] = "vorn-devsim: cannot run the command\n";
        (void)!write(2, why, sizeof why - 1);
        _exit(127);
      }
      status = child < 0 ? 1 : WaitForChild(child, signals);
    } else {
      int sig = 0;
      do sigwait(&signals, &sig);
      while (sig == SIGCHLD);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorn-devsim: %s\n", e.what());
    status = 1;
  }
  if (ownDir) std::filesystem::remove_all(dir);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) return Usage(true);
  std::string dir, scenario, json;
  bool ctl = argc > 1 && std::strcmp(argv[1], "ctl") == 0;
  bool linuxMode = false;
  std::vector<char*> command;
  for (int i = ctl ? 2 : 1; i < argc; ++i) {
    if (!ctl && std::strcmp(argv[i], "--linux") == 0) linuxMode = true;
    else if (linuxMode && std::strcmp(argv[i], "--") == 0) {
      command.assign(argv + i + 1, argv + argc);
      if (command.empty()) return Usage();
      command.push_back(nullptr);
      break;
    } else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) dir = argv[++i];
    else if (std::strcmp(argv[i], "--scenario") == 0 && i + 1 < argc) scenario = argv[++i];
    else if (ctl && json.empty()) json = argv[i];
    else return Usage();
  }
  if (linuxMode) return scenario.empty() ? Usage() : RunLinux(dir, scenario, command);
  if (dir.empty()) return Usage();
  if (ctl) return json.empty() ? Usage() : RunCtl(dir, json);
  if (scenario.empty()) return Usage();
  return Serve(dir, scenario);
}
