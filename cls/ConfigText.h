// The text of a parameter map file: read whole and brought into the ANSI code page, where
// the channel keys of the map are compared.
#pragma once
#include <string>

namespace vorn::cls {

// The UTF-8 text up to its first NUL in the ANSI code page. Never fails: an ill-formed
// sequence becomes U+FFFD and a character that the code page cannot represent becomes '?'.
std::string Utf8ToAnsi(const std::string& utf8);

// Reads the file named by path (in the ANSI code page) whole, with each CR LF pair taken as
// one LF, and converts it with Utf8ToAnsi. False when it cannot be opened or read (no
// regular file, or larger than any parameter map could be).
bool ReadConfigFile(const std::string& path, std::string& text);

}  // namespace vorn::cls
