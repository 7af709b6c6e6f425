// Reading and writing the mapping file. Paths are in the ANSI code page.
#pragma once
#include <string>

class TiXmlDocument;

namespace vorn::mapconfig {

// Parses the file into doc the way TinyXML's LoadFile does (CR LF and lone CR read as LF).
// Anything that is not a readable regular file (missing, a directory, a device) fails with
// TinyXML's "Failed to open file" in doc's error; false on any failure, with doc's error set.
bool LoadXmlFile(const std::string& ansiPath, TiXmlDocument& doc);

// Replaces the file's content with text: written to a temporary file in the same folder,
// then renamed over the file, so that on any failure the old content stays. A symbolic
// link is written through to its target; an existing file keeps its mode. false on failure.
bool ReplaceFile(const std::string& ansiPath, const std::string& text);

}  // namespace vorn::mapconfig
