// VornMapConfig: the one MapConfig of the process.
#pragma once
#include "MapConfig.h"
#include "MapConfigData.h"

namespace vorn::mapconfig {

class VornMapConfig final : public MapConfig {
 public:
  VornMapConfig();

  int ReadConfigVersion(std::string path, std::string& fileVersion, std::string& libraryVersion) override;
  int LoadMapConfig(std::string path) override;
  int SaveMapConfig(std::string path) override;
  int AccessMapConfig(MapConfigVisitor visitor) override;
  std::string GetLastError() override;

 private:
  MapConfigData config_;  // guarded by ConfigLock
  // The printed file of the last save (guarded by ConfigLock): its room is kept, so that a
  // save of a large configuration does not grow a new buffer page by page every time.
  std::string saved_text_;
};

}  // namespace vorn::mapconfig
