// The failure texts of the JSON document, byte for byte.
#pragma once

namespace neb {

// Followed by the rest of the text from where parsing failed.
inline constexpr char kJsonParseErrorText[] = "prase json string error at ";
inline constexpr char kJsonNotObjectText[] = "not a json object! json array?";
inline constexpr char kJsonKeyExistsText[] = "key exists!";
inline constexpr char kJsonDataNullText[] = "json data is null!";

}  // namespace neb
