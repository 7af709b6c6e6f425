#include "MappingEngine.h"

#include <filesystem>
#include <system_error>

#include "CodePage.h"
#include "MappingConfigLoader.h"
#include "MapperTexts.h"

namespace vorn {

int MappingEngine::StartMapping(std::string path) {
  std::unique_lock lock(engineLock_);
  std::string loadError;
  if (LoadMappingConfig(path, loadError) != 0) {
    lastError_ = Utf8ToAnsi(texts::ReadConfigFailed) + loadError;
    return -1;
  }
  // The table build, the device and vJoy opening and the map and send threads come with
  // the mapping run; until then a loaded configuration is not run.
  lastError_ = Utf8ToAnsi(texts::RunMissing);
  return -1;
}

int MappingEngine::EndMapping() {
  std::lock_guard lock(engineLock_);
  running_ = false;  // nothing is open or running yet that would need undoing
  return 0;
}

std::string MappingEngine::GetLastErrorText() { return lastError_; }

MappingEngine& GetMappingEngine() {
  static MappingEngine* const engine = [] {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) std::filesystem::current_path(exe.parent_path(), ec);  // a failure is not reported
    return new MappingEngine();  // never destroyed
  }();
  return *engine;
}

}  // namespace vorn
