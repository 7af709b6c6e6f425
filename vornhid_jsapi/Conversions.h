// The add-on's value and text conversions that need no JavaScript engine: integers written
// from the double value of a JavaScript number, the hexadecimal texts of addresses, and the
// five text conversions between UTF-8, wide strings (UTF-16) and the ANSI code page.
// Nothing here keeps state; every function may be called from any thread.
#pragma once
#include <cstdint>
#include <string>

namespace vorn::addon {

// Truncation toward zero to 32 bits. NaN and values whose truncation does not fit give
// INT32_MIN (narrowed to 8 or 16 bits that is 0).
int32_t TruncateToInt32(double value);
// Truncation toward zero to 64 bits, low 32 bits kept: 2147483648 to 4294967295 reach an
// unsigned 32-bit parameter unchanged. NaN and values outside the 64-bit range give 0.
uint32_t TruncateToInt64Low32(double value);
// The nearest 32-bit float; values beyond the float range round to infinity as IEEE does.
float ToFloat32(double value);
// A base-16 integer as strtoll reads one (leading white space, a sign, an optional "0x",
// up to the first non-digit, saturating; no digits give 0); the low 32 bits.
uint32_t ParseHex32(const std::string& text);

// UTF-8 to UTF-16 and back; characters beyond the Basic Multilingual Plane travel as
// surrogate pairs. Malformed input writes "bad conversion" and a line end to standard error
// and gives "".
std::u16string Utf8ToWide(const std::string& utf8);
std::string WideToUtf8(const std::u16string& wide);
// UTF-16 to the ANSI code page and back, up to the first NUL. A character the target cannot
// represent, or a malformed sequence, gives "".
std::string WideToAnsi(const std::u16string& wide);
std::u16string AnsiToWide(const std::string& ansi);
// AnsiToWide, then WideToUtf8: a library's text made ready for JavaScript.
std::string AnsiToUtf8(const std::string& ansi);
// Utf8ToWide, then WideToAnsi: a JavaScript text made ready for a library that reads the
// ANSI code page (paths, names).
std::string Utf8ToAnsiPath(const std::string& utf8);

}  // namespace vorn::addon
