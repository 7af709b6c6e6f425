// Reads a parsed mapping file into the configuration with every check, in the file's order.
#pragma once
#include <string>

#include "MapConfigData.h"
#include "MapConfigErrorPlace.h"

class TiXmlDocument;
class TiXmlElement;

namespace vorn::mapconfig {

// Appends to config as it reads (settings at once, each record when complete), so after a
// failure config holds what was read before it; config.SourceEncoding is set first. Returns
// null on success, else the UTF-8 text of the first failed check, with place, when given,
// set to where it was found. config is expected empty.
const char* ReadMapDocument(const TiXmlDocument& doc, MapConfigData& config, MapConfigErrorPlace* place = nullptr);

// The encoding the document declared when TinyXML read its text byte for byte (a
// declaration naming anything but UTF-8), so that a save can declare what its texts hold;
// empty for a document read as UTF-8.
std::string DeclaredLegacyEncoding(const TiXmlDocument& doc);

// Finds Root/Information/File by position. Returns null with file set, else the text of the
// first failed check, with place as for ReadMapDocument.
const char* FindFileElement(const TiXmlDocument& doc, const TiXmlElement*& file, MapConfigErrorPlace* place = nullptr);

}  // namespace vorn::mapconfig
