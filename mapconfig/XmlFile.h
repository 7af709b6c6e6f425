// Reading and writing the XML files of the libraries (mapping files, DCS event lists), each
// library with its own copy. Paths are in the ANSI code page.
#pragma once
#include <string>

class TiXmlDocument;

namespace vorn {

// Parses text into doc as LoadXmlFile does. TinyXML's UTF-8 reader may step up to three
// bytes past the end of its input after a truncated multi-byte character, so the text is
// padded with zero bytes first. Before anything is built the text is measured, so that no
// text costs more than a few hundred MB and a few seconds: one nested deeper than any such
// file (over 1,000 levels) is refused with TinyXML's "Error parsing Element.", one that would
// make more than 1,000,000 nodes (elements, attributes, texts, comments) or an element of
// more than 256 attributes with its "Failed to open file"; limit, when given, then receives
// the limit passed, in English (else null). false with doc's error set when the text does
// not parse.
bool ParseXmlText(std::string text, TiXmlDocument& doc, const char** limit = nullptr);

// Parses the file into doc the way TinyXML's LoadFile does (CR LF and lone CR read as LF).
// Anything that is not a readable regular file (missing, a directory, a device, larger than
// kWholeFileLimit) fails with TinyXML's "Failed to open file" in doc's error, and openError,
// when given, receives the errno of why (EFBIG: larger than the limit; 0 when the file was
// read). limit as for ParseXmlText, and the size limit for a file too large. false on any
// failure, with doc's error set.
bool LoadXmlFile(const std::string& ansiPath, TiXmlDocument& doc, int* openError = nullptr,
                 const char** limit = nullptr);

// Replaces the file's content with text: written to a temporary file in the same folder,
// then renamed over the file, so that on any failure the old content stays. A symbolic
// link is written through to its target where the system's rule lets this user follow it;
// an existing file keeps its mode. false on failure, with why, when given, set to what went
// wrong in the ANSI code page.
bool ReplaceFile(const std::string& ansiPath, const std::string& text, std::string* why = nullptr);

}  // namespace vorn
