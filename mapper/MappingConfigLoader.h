// The one step of a start that reads the mapping configuration file.
#pragma once
#include <string>

#include "MapConfig.h"

namespace vorn {

// Loads the configuration file at path (ANSI code page) into config. 0, or -1 with the
// loader's error text (ANSI code page) in error.
int LoadMappingConfig(MapConfig& config, const std::string& path, std::string& error);

}  // namespace vorn
