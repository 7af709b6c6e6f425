// Feeds any bytes through the XML loader's parser and the event-list reader. A list is read
// whole or refused with one text; what was read before a refusal stays, and every event in
// the maps has a name.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DCSEventsBinding.h"
#include "XmlFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TiXmlDocument doc;
  if (!vorn::ParseXmlText(std::string(reinterpret_cast<const char*>(data), size), doc)) return 0;
  vorn::dcs::DCSEventsBinding binding;
  EventCategoryMap axes, keys;
  const int result = binding.ReadEventDocument(doc, axes, keys);
  if (result != 0 && (result != -1 || binding.GetLastError().empty())) std::abort();
  for (const EventCategoryMap* map : {&axes, &keys})
    for (const auto& [name, category] : *map)
      if (name.empty()) std::abort();
  return 0;
}
