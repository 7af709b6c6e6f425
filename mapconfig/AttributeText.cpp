/*
 * Parses and prints attribute values by hand. ReadUnsigned scans digits into a uint32_t whose
 * arithmetic wraps, and ReadInt reuses those bits. ReadRangeValue instead uses a 64-bit
 * accumulator and clamps. SplitString cuts range lists into the pieces ReadRangeValue reads. The
 * to_chars printers produce text these readers accept back.
 */
#include "AttributeText.h"

#include <charconv>
#include <cstdint>

namespace vorn::mapconfig {
namespace {

// The C library's white space in the "C" locale.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ReadUnsigned(const char* text, unsigned& value) {
  if (!text) return false;
  const char* p = text;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!IsDigit(*p)) return false;
  uint32_t v = 0;
  // uint32_t arithmetic wraps modulo 2^32, so a long digit run never overflows: "4294967296" reads
  // 0.
  for (; IsDigit(*p); ++p) v = v * 10u + static_cast<uint32_t>(*p - '0');
  // Negation is modular too: "-1" gives 0 - 1 = 4294967295.
  value = negative ? 0u - v : v;
  return true;
}

bool ReadInt(const char* text, int& value) {
  unsigned bits = 0;
  if (!ReadUnsigned(text, bits)) return false;
  // Keeps the same bits as a signed value: "4294967295" and "-1" both give -1.
  value = static_cast<int>(bits);
  return true;
}

unsigned ReadRangeValue(std::string_view piece) {
  constexpr int64_t kLowest = -2147483648LL;
  constexpr int64_t kHighest = 4294967295LL;
  size_t i = 0;
  while (i < piece.size() && IsBlank(piece[i])) ++i;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
  int64_t v = 0;
  for (; i < piece.size() && IsDigit(piece[i]); ++i) {
    v = v * 10 + (piece[i] - '0');
    if (v > kHighest + 1) v = kHighest + 1;  // saturated either way; stop the growth
  }
  // Example: "-5000000000" stops growing at 4294967296, negates to -4294967296 and clamps to
  // -2147483648, which the cast below keeps as 2147483648.
  if (negative) v = -v;
  if (v < kLowest) v = kLowest;
  if (v > kHighest) v = kHighest;
  return static_cast<unsigned>(static_cast<uint32_t>(v));
}

std::vector<std::string_view> SplitString(std::string_view text, char delimiter) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // Each delimiter closes one piece, so adjacent delimiters give empty pieces: "1,,2" gives "1",
  // "" and "2".
  for (size_t p = text.find(delimiter); p != std::string_view::npos; p = text.find(delimiter, start)) {
    pieces.push_back(text.substr(start, p - start));
    start = p + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

std::string UnsignedText(unsigned value) {
  // Sixteen bytes hold the longest 32-bit text, "-2147483648" (11 characters).
  char buffer[16];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

std::string IntText(int value) {
  char buffer[16];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

}  // namespace vorn::mapconfig
