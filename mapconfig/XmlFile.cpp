#include "XmlFile.h"

#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "AtomicFile.h"
#include "CodePage.h"
#include "WholeFile.h"

namespace vorn {
namespace {

// TinyXML's LoadFile turns CR LF and a lone CR into LF before parsing.
void NormalizeLineEnds(std::string& data) {
  size_t out = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\r') {
      data[out++] = '\n';
      if (i + 1 < data.size() && data[i + 1] == '\n') ++i;
    } else {
      data[out++] = data[i];
    }
  }
  data.resize(out);
}


// TinyXML parses and frees nested elements by recursion, so a file nested deeply enough
// overflows the stack. A mapping file nests seven levels, an event list three; refuse
// anything near the limit.
constexpr size_t kMaxNesting = 1000;
// What a parsed document may hold: some 220 bytes of TinyXML's a node, so that no text costs
// more than some 250 MB and a few seconds however it is made up (what a reader makes of it
// comes on top: some 350 MB in all for a mapping read into JavaScript). The largest real files
// (a mapping of a few hundred events, a DCS list of a few thousand) hold some 50,000.
constexpr size_t kMaxNodes = 1000000;
// TinyXML looks for a new attribute among the element's earlier ones, a cost that grows with
// the square of their number; the widest real element has 18.
constexpr size_t kMaxAttributes = 256;

constexpr char kTooDeep[] = "nested deeper than 1000 elements, the most a file may nest";
constexpr char kTooManyNodes[] =
    "more than 1000000 elements, attributes, texts and comments, the most a file may hold";
constexpr char kTooWide[] = "an element with more than 256 attributes, the most one may have";
constexpr char kTooLarge[] = "larger than 64 MiB, the most a file may hold";

// What TinyXML would build of the text, as far as a light scan can tell: the deepest element
// nesting, the nodes (elements, attributes, texts that are not blank, comments, declarations
// and the like) and the most attributes of one element. Tags, end tags and empty-element
// tags are told apart, comments, CDATA, declarations and quoted attribute values skipped.
// Malformed text may be counted too large, never too small for what TinyXML builds of it
// before it stops: every attribute needs its "=", every other node but a text its "<".
struct XmlShape {
  size_t depth = 0, nodes = 0, widest = 0;
};

XmlShape MeasureXml(const std::string& text) {
  XmlShape shape;
  size_t depth = 0;
  auto skipTo = [&](size_t from, const char* end) {
    size_t at = text.find(end, from);
    return at == std::string::npos ? text.size() : at + std::strlen(end);
  };
  for (size_t i = 0; i < text.size();) {
    const size_t open = std::min(text.find('<', i), text.size());
    if (text.find_first_not_of(" \t\n\r", i) < open) ++shape.nodes;  // a text before the tag
    if (open == text.size()) break;
    i = open;
    if (text.compare(i, 4, "<!--") == 0) {
      ++shape.nodes;
      i = skipTo(i + 4, "-->");
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      ++shape.nodes;
      i = skipTo(i + 9, "]]>");
    } else if (i + 1 < text.size() && (text[i + 1] == '!' || text[i + 1] == '?')) {
      ++shape.nodes;
      i = skipTo(i + 2, ">");
    } else if (i + 1 < text.size() && text[i + 1] == '/') {
      if (depth > 0) --depth;
      i = skipTo(i + 2, ">");
    } else {
      shape.depth = std::max(shape.depth, ++depth);
      size_t attributes = 0;
      char quote = 0;
      for (++i; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '=') {
          ++attributes;
        } else if (c == '>') {
          if (text[i - 1] == '/') --depth;
          ++i;
          break;
        }
      }
      shape.nodes += 1 + attributes;
      shape.widest = std::max(shape.widest, attributes);
    }
  }
  return shape;
}

}  // namespace

bool LoadXmlFile(const std::string& ansiPath, TiXmlDocument& doc, int* openError, const char** limit) {
  std::string native = AnsiPathToNative(ansiPath);
  std::string data;
  WholeFileResult read;
  if (!native.empty()) read = ReadWholeFile(native, data, kWholeFileLimit);
  if (openError) *openError = native.empty() ? EILSEQ : read.error;
  if (limit) *limit = read.error == EFBIG ? kTooLarge : nullptr;
  if (native.empty() || !read.ok()) {
    doc.SetError(TiXmlBase::TIXML_ERROR_OPENING_FILE, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
    return false;
  }
  return ParseXmlText(std::move(data), doc, limit);
}

bool ParseXmlText(std::string text, TiXmlDocument& doc, const char** limit) {
  const XmlShape shape = MeasureXml(text);
  const char* passed = shape.depth > kMaxNesting        ? kTooDeep
                       : shape.nodes > kMaxNodes        ? kTooManyNodes
                       : shape.widest > kMaxAttributes ? kTooWide
                                                        : nullptr;
  if (limit) *limit = passed;
  if (passed) {
    // Too deep is what TinyXML would have met while parsing; too much is refused as a file
    // too large is, before it is read.
    doc.SetError(passed == kTooDeep ? TiXmlBase::TIXML_ERROR_PARSING_ELEMENT : TiXmlBase::TIXML_ERROR_OPENING_FILE,
                 nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
    return false;
  }
  NormalizeLineEnds(text);
  text.append(8, '\0');
  doc.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  return !doc.Error();
}

bool ReplaceFile(const std::string& ansiPath, const std::string& text, std::string* why) {
  std::string native = AnsiPathToNative(ansiPath);
  ReplaceResult written;
  if (native.empty())
    written = {ReplaceResult::Step::Open, EILSEQ};
  else
    written = ReplaceFileContent(native, text);
  if (why && !written.ok()) {
    // A link's target may name what the code page cannot; the system's text then says enough.
    bool converted = false;
    *why = Utf8ToAnsi(written.Why(), &converted);
    if (!converted) *why = std::strerror(written.error);
  }
  return written.ok();
}

}  // namespace vorn
