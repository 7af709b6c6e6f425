// Prints the mapping file of the configuration.
#pragma once
#include <string>

#include "MapConfigData.h"

namespace vorn::mapconfig {

// Rebuilds config.RotationGroupIndex, checks what the writer checks and prints the document
// byte for byte as TinyXML's printer prints it, with CR LF line ends, into text (whose room
// is reused). The declaration names UTF-8, or config.SourceEncoding when that is set and the
// texts are not UTF-8. Returns null on success, else the UTF-8 text of the failed check
// (text is then left empty).
const char* PrintMapDocument(MapConfigData& config, std::string& text);

}  // namespace vorn::mapconfig
