// JSON text read with nlohmann::json, its nesting bounded first: nlohmann copies, compares
// and prints a value by recursion, a level a call, so a document nested deeply enough
// overflows the stack of whoever touches it. Every reader of nlohmann JSON goes through
// here, the files of the platform layer, the simulator's messages and the tools' files.
// Thread-safe.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn {

// Our files and messages nest a few levels; anything near this is no file of ours.
inline constexpr size_t kJsonMaxNesting = 1000;

// The value of the JSON text, as nlohmann::json::parse gives it, or a discarded value
// (is_discarded()) when the text is not JSON or its arrays and objects nest deeper than
// kJsonMaxNesting; error, when given, then says why in nlohmann's words without its tag
// ("parse error at byte 1001: arrays and objects nest deeper than 1000 levels"). Deep text
// is refused before anything is built, at the first bracket too deep.
nlohmann::json ParseBoundedJson(std::string_view text, std::string* error = nullptr);

}  // namespace vorn

#pragma GCC visibility pop
