// Builds the mapping file's document from the configuration and prints it.
#pragma once
#include <string>

#include "MapConfigData.h"

namespace vorn::mapconfig {

// Rebuilds config.RotationGroupIndex, checks what the writer checks and prints the document
// the way TinyXML's printer does, with CR LF line ends, into text. The declaration names
// UTF-8, or config.SourceEncoding when that is set and the texts are not UTF-8. Returns null on success,
// else the UTF-8 text of the failed check (text is then left empty).
const char* PrintMapDocument(MapConfigData& config, std::string& text);

}  // namespace vorn::mapconfig
