// libFuzzer driver: the platform's JSON files, whatever they hold, read without a fault: the
// registry file and the simulated vJoy's files (its configuration, faults, tool behaviour,
// runs and positions), and the registry's read-modify-write.
//
// Input: byte 0 picks the file (kFiles); the rest is its content. The other files of the
// simulated world are missing, as in a fresh world.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzFolder.h"
#include "Registry.h"
#include "VJoyDriver.h"
#include "VJoySim.h"

namespace {

namespace fs = std::filesystem;
namespace vs = vorn::vjoysim;
namespace vf = vorn::vjoyfiles;

constexpr const char* kFiles[] = {"registry.json",    "vjoy/config.json", "vjoy/faults.json",
                                  "vjoy/tool.json",   "vjoy/runs.jsonl",  "vjoy/position-1.json"};

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

// The simulated world, named by VORN_SIM for the life of the process.
struct World {
  vorn::testing::FuzzFolder dir{"vorn-json-files-fuzzer"};
  const std::string& folder = dir.path();
  World() { setenv("VORN_SIM", folder.c_str(), 1); }
};

const World& TheWorld() {
  static const World world;
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string& dir = TheWorld().folder;
  std::error_code ec;
  for (const char* name : kFiles) fs::remove(dir + "/" + name, ec);
  fs::create_directories(dir + "/vjoy", ec);
  const std::string file = dir + "/" + kFiles[data[0] % std::size(kFiles)];
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));

  std::string value;
  for (auto hive : {vorn::RegistryHive::LocalMachine, vorn::RegistryHive::CurrentUser}) {
    vorn::ReadRegistryString(hive, vorn::kVJoyUninstallKey, vorn::kVJoyInstallLocationValue, value);
    vorn::RegistryValueExists(hive, "SOFTWARE\\Vendor\\Product", "InstallLocation");
  }
  vf::ReadConfig(dir);
  vs::ReadFaults(dir);
  vs::ReadToolBehaviour(dir);
  vs::ReadToolRuns(dir);
  vorn::JOYSTICK_POSITION_V2 position;
  vs::ReadPosition(dir, 1, position);
  // A write keeps what it can read back of the file, or refuses it (only for a registry
  // file: each write is flushed to the disk, which is slow).
  if (data[0] % std::size(kFiles) == 0 &&
      vorn::WriteRegistryString(vorn::SimRegistryFile(dir), vorn::RegistryHive::LocalMachine, "SOFTWARE\\Vorn",
                                "Folder", "/opt/vorn")) {
    Check(vorn::ReadRegistryString(vorn::RegistryHive::LocalMachine, "software\\vorn", "folder", value) &&
              value == "/opt/vorn",
          "a value written reads back");
  }
  return 0;
}
