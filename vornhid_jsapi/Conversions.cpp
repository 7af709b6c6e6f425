#include "Conversions.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "CodePage.h"

namespace vorn::addon {
namespace {

constexpr char kBadConversion[] = "bad conversion";

void ReportBadConversion() { std::fprintf(stderr, "%s\n", kBadConversion); }

template <typename Text>
Text UpToNul(const Text& text) {
  size_t nul = text.find(typename Text::value_type{0});
  return nul == Text::npos ? text : text.substr(0, nul);
}

}  // namespace

int32_t TruncateToInt32(double value) {
  if (std::isnan(value)) return INT32_MIN;
  double t = std::trunc(value);
  if (t < -2147483648.0 || t > 2147483647.0) return INT32_MIN;
  return static_cast<int32_t>(t);
}

uint32_t TruncateToInt64Low32(double value) {
  if (std::isnan(value)) return 0;
  double t = std::trunc(value);
  // 2^63 itself is out of range; every double below it converts exactly.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(t)));
}

float ToFloat32(double value) {
  if (std::isnan(value)) return NAN;
  // Halfway between FLT_MAX and the next power of two: from there on IEEE rounds to infinity.
  constexpr double kOverflow = 3.4028235677973366e38;
  if (value >= kOverflow) return INFINITY;
  if (value <= -kOverflow) return -INFINITY;
  if (value > FLT_MAX) return FLT_MAX;
  if (value < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(value);
}

uint32_t ParseHex32(const std::string& text) {
  return static_cast<uint32_t>(static_cast<uint64_t>(std::strtoll(text.c_str(), nullptr, 16)));
}

std::u16string Utf8ToWide(const std::string& utf8) {
  bool ok = false;
  std::u16string wide = Utf8ToUtf16(utf8, &ok);
  if (!ok) ReportBadConversion();
  return ok ? wide : std::u16string();
}

std::string WideToUtf8(const std::u16string& wide) {
  bool ok = false;
  std::string utf8 = Utf16ToUtf8(wide, &ok);
  if (!ok) ReportBadConversion();
  return ok ? utf8 : std::string();
}

std::string WideToAnsi(const std::u16string& wide) { return Utf16ToAnsi(UpToNul(wide)); }

std::u16string AnsiToWide(const std::string& ansi) { return AnsiToUtf16(UpToNul(ansi)); }

std::string AnsiToUtf8(const std::string& ansi) { return WideToUtf8(AnsiToWide(ansi)); }

std::string Utf8ToAnsiPath(const std::string& utf8) { return WideToAnsi(Utf8ToWide(utf8)); }

}  // namespace vorn::addon
