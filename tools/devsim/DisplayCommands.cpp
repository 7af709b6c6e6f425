// Control commands of the simulated displays. The monitors live in the folder's
// "display.json"; every command that changes it replaces the file, which every session
// watching the folder sees as a layout change.
//
//   {"cmd":"display-set", "monitors":[...], "topology":4 | null, "fail":[...]}
//       replaces the fields given, keeps the others
//   {"cmd":"display-notify"}   a change notification with the layout unchanged
//   {"cmd":"display-get"}      the world and the overlay record
#include <stdexcept>

#include "DisplaySim.h"
#include "FolderCommands.h"

namespace vorn::devsim {
namespace {

using nlohmann::json;

SimDisplayWorld ReadWorld(const std::string& dir) {
  SimDisplayWorld world;
  std::string error;
  if (!ReadSimDisplayWorld(dir, &world, &error)) throw std::runtime_error(error);
  return world;
}

json WriteWorld(const std::string& dir, const SimDisplayWorld& world) {
  std::string error;
  if (!WriteSimDisplayWorld(dir, world, &error)) throw std::runtime_error(error);
  return json{{"ok", true}};
}

json DisplaySet(const std::string& dir, const json& command) {
  SimDisplayWorld world = ReadWorld(dir);
  // Validate everything before writing, so a bad command changes nothing.
  json merged = world;
  for (const char* field : {"monitors", "topology", "fail"}) {
    if (!command.contains(field)) continue;
    merged[field] = command[field];
    try {
      world = merged.get<SimDisplayWorld>();  // what was merged before read well
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("bad display world: \"") + field + "\": " + e.what());
    }
  }
  return WriteWorld(dir, world);
}

json DisplayNotify(const std::string& dir, const json&) { return WriteWorld(dir, ReadWorld(dir)); }

json DisplayGet(const std::string& dir, const json&) {
  return json{{"ok", true}, {"world", ReadWorld(dir)}, {"overlay", ReadSimOverlayRecord(dir)}};
}

const bool registered = RegisterFolderCommand("display-set", DisplaySet) &&
                        RegisterFolderCommand("display-notify", DisplayNotify) &&
                        RegisterFolderCommand("display-get", DisplayGet);

}  // namespace
}  // namespace vorn::devsim
