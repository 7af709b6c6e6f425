#include "MappingConfigLoader.h"

#include "CodePage.h"
#include "MapperTexts.h"

namespace vorn {

// Stands in until the mapping configuration library (MapConfig::LoadMapConfig and its
// GetLastError) is linked into the program: no configuration can be loaded.
int LoadMappingConfig(const std::string& path, std::string& error) {
  error = Utf8ToAnsi(texts::ConfigLibraryMissing);
  return -1;
}

}  // namespace vorn
