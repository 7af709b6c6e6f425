#include "BoundedJson.h"

namespace vorn {
namespace {

// The offset of the first '[' or '{' that opens a level deeper than kJsonMaxNesting, npos
// when there is none. Brackets inside strings do not count. Text that is not JSON may be
// counted too deep, never too shallow for nlohmann's parser, which refuses it anyway.
size_t FirstTooDeep(std::string_view text) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kJsonMaxNesting) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

}  // namespace

nlohmann::json ParseBoundedJson(std::string_view text, std::string* error) {
  using nlohmann::json;
  try {
    const size_t deep = FirstTooDeep(text);
    if (deep != std::string_view::npos)
      throw json::parse_error::create(
          101, deep + 1, "arrays and objects nest deeper than " + std::to_string(kJsonMaxNesting) + " levels", nullptr);
    return json::parse(text);
  } catch (const json::exception& e) {  // parse_error, or out_of_range for a number past a double
    if (error) {
      // "[json.exception.parse_error.101] parse error at ..." without the tag.
      const std::string what = e.what();
      const size_t tag = what.find("] ");
      *error = tag == std::string::npos ? what : what.substr(tag + 2);
    }
    return json(json::value_t::discarded);
  }
}

}  // namespace vorn
