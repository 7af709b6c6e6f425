// Names taken from callers that become one file or folder name inside a known folder.
#pragma once
#include <string_view>

namespace vorn::dcs {

// True when name (UTF-8) stays one entry of its folder: not empty, not "." or "..", and
// without '/', '\', ':', NUL or any other control character.
bool IsPlainFileName(std::string_view name);

}  // namespace vorn::dcs
