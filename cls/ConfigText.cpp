#include "ConfigText.h"

#include "CodePage.h"
#include "WholeFile.h"

namespace vorn::cls {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-8 as the system decoder does: each maximal ill-formed subpart (a lead byte
// with as many fitting continuation bytes as follow it) gives one U+FFFD.
std::u32string DecodeUtf8(const std::string& text) {
  std::u32string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int length = 0;
    char32_t cp = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3, cp = b & 0x0F;
      if (b == 0xE0) low = 0xA0;   // no overlong forms
      if (b == 0xED) high = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4, cp = b & 0x07;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool complete = true;
    for (int k = 1; k < length; ++k, ++j) {
      const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
      if (j >= n || s[j] < lo || s[j] > hi) {
        complete = false;
        break;
      }
      cp = cp << 6 | (s[j] & 0x3F);
    }
    out.push_back(complete ? cp : kReplacement);
    i = j;
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

std::string Utf8ToAnsi(const std::string& utf8) {
  const std::u32string decoded = DecodeUtf8(std::string(utf8.c_str()));
  std::string utf8Clean;
  for (char32_t cp : decoded) AppendUtf8(utf8Clean, cp);
  if (AnsiCodePage() == CodePage::Utf8) return utf8Clean;

  bool ok = false;
  std::string whole = vorn::Utf8ToAnsi(utf8Clean, &ok);
  if (ok) return whole;
  // Some character has no code: convert one character at a time.
  std::string out;
  for (char32_t cp : decoded) {
    std::u16string one;
    AppendUtf16(one, cp);
    std::string ansi = Utf16ToAnsi(one, &ok);
    out += ok ? ansi : std::string("?");
  }
  return out;
}

bool ReadConfigFile(const std::string& path, std::string& text) {
  text.clear();
  std::string raw;
  if (!ReadWholeFile(AnsiPathToNative(path), raw, kWholeFileLimit).ok()) return false;

  std::string lines;
  lines.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i)
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) lines.push_back(raw[i]);
  text = Utf8ToAnsi(lines);
  return true;
}

}  // namespace vorn::cls
