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

// The deepest element nesting of the text, as far as a light scan can tell: tags, end tags
// and empty-element tags are counted, comments, CDATA, declarations and quoted attribute
// values skipped. Malformed text may be counted too deep, never too shallow for TinyXML.
size_t NestingDepth(const std::string& text) {
  size_t depth = 0, deepest = 0;
  auto skipTo = [&](size_t from, const char* end) {
    size_t at = text.find(end, from);
    return at == std::string::npos ? text.size() : at + std::strlen(end);
  };
  for (size_t i = text.find('<'); i < text.size(); i = text.find('<', i)) {
    if (text.compare(i, 4, "<!--") == 0) {
      i = skipTo(i + 4, "-->");
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      i = skipTo(i + 9, "]]>");
    } else if (i + 1 < text.size() && (text[i + 1] == '!' || text[i + 1] == '?')) {
      i = skipTo(i + 2, ">");
    } else if (i + 1 < text.size() && text[i + 1] == '/') {
      if (depth > 0) --depth;
      i = skipTo(i + 2, ">");
    } else {
      deepest = std::max(deepest, ++depth);
      char quote = 0;
      for (++i; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          if (text[i - 1] == '/') --depth;
          break;
        }
      }
    }
  }
  return deepest;
}

}  // namespace

bool LoadXmlFile(const std::string& ansiPath, TiXmlDocument& doc, int* openError) {
  std::string native = AnsiPathToNative(ansiPath);
  std::string data;
  WholeFileResult read;
  if (!native.empty()) read = ReadWholeFile(native, data, kWholeFileLimit);
  if (openError) *openError = native.empty() ? EILSEQ : read.error;
  if (native.empty() || !read.ok()) {
    doc.SetError(TiXmlBase::TIXML_ERROR_OPENING_FILE, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
    return false;
  }
  return ParseXmlText(std::move(data), doc);
}

bool ParseXmlText(std::string text, TiXmlDocument& doc) {
  if (NestingDepth(text) > kMaxNesting) {
    doc.SetError(TiXmlBase::TIXML_ERROR_PARSING_ELEMENT, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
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
