// `vorn-devsim ctl --dir DIR '{"cmd":"vjoy","op":...}'`: the simulated vJoy world lives in
// files of DIR (VJoySim.h), so ctl reads and changes it itself.
//
//   {"op":"state"} (or no op)        configuration, owners, positions, faults, tool behaviour
//   {"op":"position","id":N}         the last position of device N (null: never written)
//   {"op":"runs"}                    every run of the configuration tool
//   {"op":"clear_runs"}              forgets them
//   {"op":"install"[,"tool":PATH]}   installs vJoy with our configuration tool (by default
//                                    the vJoyConfig program beside this library)
//   {"op":"fault"[,"acquire":B][,"update":B][,"driver_mismatch":B]}
//   {"op":"tool"[,"silent":B][,"sleep_ms":N][,"vanish_after":N]}
#include <filesystem>
#include <stdexcept>

#include <dlfcn.h>

#include "CommandFields.h"
#include "FolderCommands.h"
#include "VJoySim.h"

namespace vorn::devsim {
namespace {

using nlohmann::json;
namespace vs = vjoysim;
namespace vf = vjoyfiles;

std::string ToolBesideThisLibrary() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ToolBesideThisLibrary), &info) == 0 || !info.dli_fname)
    throw std::runtime_error("cannot locate the vJoyConfig program; give \"tool\"");
  return (std::filesystem::path(info.dli_fname).parent_path() / "vJoyConfig").string();
}

unsigned DeviceId(const json& command) {
  if (!command.contains("id") || !command["id"].is_number_unsigned() || command["id"].get<unsigned>() < 1 ||
      command["id"].get<unsigned>() > vf::kMaxDevices)
    throw std::runtime_error("\"id\" must be a device id from 1 to 16");
  return command["id"].get<unsigned>();
}

bool Flag(const json& command, const char* key, bool current) {
  if (!command.contains(key)) return current;
  if (!command[key].is_boolean()) throw std::runtime_error(std::string("\"") + key + "\" must be true or false");
  return command[key].get<bool>();
}

uint32_t Count(const json& command, const char* key, uint32_t current) {
  if (!command.contains(key)) return current;
  if (!command[key].is_number_unsigned()) throw std::runtime_error(std::string("\"") + key + "\" must be a count");
  return command[key].get<uint32_t>();
}

json HandleVJoy(const std::string& dir, const json& command) {
  std::string op = TextField(command, "op", "state");
  json answer = {{"ok", true}};
  if (op == "state") {
    answer.update(vs::StateJson(dir));
  } else if (op == "position") {
    JOYSTICK_POSITION_V2 p;
    answer["position"] = vs::ReadPosition(dir, DeviceId(command), p) ? vs::PositionToJson(p) : json(nullptr);
  } else if (op == "runs") {
    answer["runs"] = json::array();
    for (const auto& run : vs::ReadToolRuns(dir)) answer["runs"].push_back({{"folder", run.folder}, {"args", run.args}});
  } else if (op == "clear_runs") {
    vs::ClearToolRuns(dir);
  } else if (op == "install") {
    std::string tool = command.contains("tool") ? TextField(command, "tool") : ToolBesideThisLibrary();
    vs::Install(dir, tool);
    answer["folder"] = vs::InstallFolder(dir);
  } else if (op == "fault") {
    vs::Faults f = vs::ReadFaults(dir);
    f.acquire = Flag(command, "acquire", f.acquire);
    f.update = Flag(command, "update", f.update);
    f.driver_mismatch = Flag(command, "driver_mismatch", f.driver_mismatch);
    vs::WriteFaults(dir, f);
  } else if (op == "tool") {
    vs::ToolBehaviour b = vs::ReadToolBehaviour(dir);
    b.silent = Flag(command, "silent", b.silent);
    b.sleep_ms = Count(command, "sleep_ms", b.sleep_ms);
    b.vanish_after = Count(command, "vanish_after", b.vanish_after);
    vs::WriteToolBehaviour(dir, b);
  } else {
    throw std::runtime_error("unknown vjoy op \"" + op + "\"");
  }
  return answer;
}

const bool registered = RegisterFolderCommand("vjoy", HandleVJoy);

}  // namespace
}  // namespace vorn::devsim
