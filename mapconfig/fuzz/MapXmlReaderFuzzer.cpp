// Feeds any bytes through the parser and the reader, and what was read through the writer.
// Whatever the writer prints and the reader accepts must print again the same.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "MapXmlReader.h"
#include "MapXmlWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  TiXmlDocument doc;
  doc.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  if (doc.Error()) return 0;
  using namespace vorn::mapconfig;
  MapConfigData config;
  bool read = !ReadMapDocument(doc, config);
  std::string printed;
  if (PrintMapDocument(config, printed) || !read) return 0;

  TiXmlDocument again;
  again.Parse(printed.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  MapConfigData reread;
  if (again.Error() || ReadMapDocument(again, reread)) return 0;  // the writer checks less
  std::string reprinted;
  if (PrintMapDocument(reread, reprinted) || reprinted != printed) __builtin_trap();
  return 0;
}
