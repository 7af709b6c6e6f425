#include "MappingConfigLoader.h"

namespace vorn {

int LoadMappingConfig(MapConfig& config, const std::string& path, std::string& error) {
  if (config.LoadMapConfig(path) == 0) return 0;
  error = config.GetLastError();
  return -1;
}

}  // namespace vorn
