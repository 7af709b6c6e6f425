// Drives every operation of the JSON document over one input and checks what must hold for
// any input. Shared by the fuzzer and by the test that replays its corpus, so that a
// crashing input kept in the corpus stays a regression test.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CJsonObject.h"
#include "JsonTexts.h"

namespace neb {

// Returns what went wrong, or an empty text.
inline std::string ExerciseJson(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const char* text = input.c_str();  // parsing stops at an embedded NUL like at the end

  JsonNode* tree = ParseJson(text);
  const char* error_at = ParseErrorPosition();
  if (!tree) {
    if (!error_at || error_at < text || error_at > text + std::strlen(text))
      return "error position outside the text";
  } else if (error_at) {
    return "error position set after a success";
  }
  FreeNodes(tree);

  CJsonObject document;
  if (!document.LoadText(input)) {
    if (tree) return "LoadText failed where ParseJson succeeded";
    if (document.ErrorText() != kJsonParseErrorText + std::string(error_at))
      return "wrong error text";
    return "";
  }
  if (!tree) return "LoadText succeeded where ParseJson failed";

  const std::string printed = document.ToText();
  if (printed.empty()) return "a parsed document printed nothing";
  CJsonObject reparsed;
  if (!reparsed.LoadText(printed) && printed.find("inf") == std::string::npos &&
      printed.find("nan") == std::string::npos)
    return "printed text does not parse: " + printed;

  const CJsonObject copy(document);
  if (copy.ToText() != printed) return "copy differs";
  CJsonObject holder;
  if (!holder.AddMember("k", document) || holder.ToText() != "{\"k\":" + printed + "}")
    return "added member differs";

  // Every member and the first elements, through the caches and the getters.
  std::string key;
  size_t keys = 0;
  while (document.NextKey(key)) {
    if (++keys > size) return "NextKey does not end";
    CJsonObject& member = document.Member(key);
    if (member.ToText().empty()) return "member without text";
    std::string value;
    uint32_t number = 0;
    document.GetText(key, value);
    document.GetUInt(key, number);
    member.NextKey(value);
  }
  int count = document.ElementCount();
  for (int i = 0; i < count && i < 8; ++i) {
    CJsonObject& element = document.Element(static_cast<unsigned>(i));
    if (element.ToText().empty()) return "element without text";
    if (element.ElementCount() > 0) element.Element(0).ToText();
  }
  document.Member("x").AddMember("y", copy);
  return "";
}

}  // namespace neb
