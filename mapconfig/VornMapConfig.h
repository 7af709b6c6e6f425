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
};

}  // namespace vorn::mapconfig
