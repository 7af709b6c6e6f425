// Reads a parsed mapping file into the configuration with every check, in the file's order.
#pragma once
#include "MapConfigData.h"

class TiXmlDocument;
class TiXmlElement;

namespace vorn::mapconfig {

// Appends to config as it reads (settings at once, each record when complete), so after a
// failure config holds what was read before it. Returns null on success, else the UTF-8
// text of the first failed check. config is expected empty.
const char* ReadMapDocument(const TiXmlDocument& doc, MapConfigData& config);

// Finds Root/Information/File by position. Returns null with file set, else the text of the
// first failed check.
const char* FindFileElement(const TiXmlDocument& doc, const TiXmlElement*& file);

}  // namespace vorn::mapconfig
