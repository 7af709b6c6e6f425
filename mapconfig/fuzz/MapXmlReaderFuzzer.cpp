// Feeds any bytes through the parser and the reader, and what was read through the writer.
// Whatever the writer prints and the reader accepts must print again the same, for inputs
// that TinyXML itself carries through unchanged: valid UTF-8 (its UTF-8 reader takes a lead
// byte's length on trust) without character references (its printer passes "&#x" through).
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "MapXmlReader.h"
#include "MapXmlWriter.h"
#include "XmlFile.h"

namespace {

bool ValidUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t more = c < 0x80                ? 0
                  : c >= 0xC2 && c <= 0xDF ? 1
                  : c >= 0xE0 && c <= 0xEF ? 2
                  : c >= 0xF0 && c <= 0xF4 ? 3
                                           : 9;
    if (more == 9 || i + more >= text.size()) return false;
    for (size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::mapconfig;
  std::string text(reinterpret_cast<const char*>(data), size);
  TiXmlDocument doc;
  if (!vorn::ParseXmlText(text, doc)) return 0;
  MapConfigData config;
  bool read = !ReadMapDocument(doc, config);
  std::string printed;
  if (PrintMapDocument(config, printed) || !read) return 0;
  if (!ValidUtf8(text) || text.find("&#") != std::string::npos) return 0;

  TiXmlDocument again;
  MapConfigData reread;
  if (!vorn::ParseXmlText(printed, again) || ReadMapDocument(again, reread)) return 0;  // the writer checks less
  std::string reprinted;
  if (PrintMapDocument(reread, reprinted) || reprinted != printed) __builtin_trap();
  return 0;
}
