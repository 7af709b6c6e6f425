/*
 * Names the registry file kept inside a simulator folder.
 */
#include "Registry.h"

namespace vorn {

std::string SimRegistryFile(const std::string& simFolder) { return simFolder + "/registry.json"; }

}  // namespace vorn
