// vorn-devsim --dir DIR --scenario FILE   serve the simulated world in DIR until stopped
// vorn-devsim ctl --dir DIR JSON          send one control command and print the answer
#include <cstdio>
#include <cstring>
#include <string>

#include "FolderCommands.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: vorn-devsim --dir DIR --scenario FILE\n"
               "       vorn-devsim ctl --dir DIR JSON\n");
  return 2;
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
    answer = {{"ok", false}, {"error", "no simulator serves this folder"}};
  }
  std::printf("%s\n", answer.dump().c_str());
  return answer.value("ok", true) ? 0 : 1;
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
  std::fprintf(stderr, "vorn-devsim: serving is not available yet\n");
  return 1;
}
