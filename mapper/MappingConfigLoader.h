// The one step of a start that reads the mapping configuration file.
#pragma once
#include <string>

namespace vorn {

// Loads the configuration file at path (ANSI code page) into the process's mapping
// configuration. 0, or -1 with the loader's error text (ANSI code page) in error.
int LoadMappingConfig(const std::string& path, std::string& error);

}  // namespace vorn
