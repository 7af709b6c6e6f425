// The value forms of the mapping file's attributes, read and written by hand so that every
// platform reads the same text the same way.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vorn::mapconfig {

// Optional blanks, an optional sign and at least one digit; text after the digits is
// ignored. The value is taken modulo 2^32, so "-1" and "4294967295" both read 4294967295
// and every unsigned value the writer prints reads back as written. false for a missing
// attribute (null) or a text without that form.
bool ReadUnsigned(const char* text, unsigned& value);
// The same reading, kept as the signed 32-bit value of those bits.
bool ReadInt(const char* text, int& value);

// One piece of a range list, read like atoi (blanks, sign, digits up to the first other
// character, none gives 0) but over -2147483648 .. 4294967295 (values outside saturate),
// kept as unsigned: "-1" reads 4294967295 and so does "4294967295".
unsigned ReadRangeValue(std::string_view piece);

// The pieces between the delimiters, in order: no delimiter gives the whole text, an empty
// text one empty piece, a trailing delimiter an empty last piece. The views point into text.
std::vector<std::string_view> SplitString(std::string_view text, char delimiter);

// Decimal texts as the writer prints them.
std::string UnsignedText(unsigned value);
std::string IntText(int value);

}  // namespace vorn::mapconfig
