// Text encodings. The "ANSI code page" is one process-wide setting: UTF-8 unless
// VORN_ANSI_CODEPAGE=936 selects GBK (code page 936). Every conversion goes through iconv;
// the C locale is never consulted or changed. All functions are thread-safe.
#pragma once
#include <cstdio>
#include <string>

#pragma GCC visibility push(default)  // the platform layer's interface, used by every library

namespace vorn {

enum class CodePage { Utf8 = 65001, Gbk = 936 };

// The ANSI code page, read from VORN_ANSI_CODEPAGE on first use.
CodePage AnsiCodePage();
// Tests switch the setting in-process.
void SetAnsiCodePage(CodePage cp);

// Each conversion returns "" when the input is malformed or holds a character that the
// target cannot represent (no partial results, no replacement characters). ok, when
// given, tells a failure apart from an empty input.
std::string Utf8ToAnsi(const std::string& utf8, bool* ok = nullptr);
std::string AnsiToUtf8(const std::string& ansi, bool* ok = nullptr);
std::u16string Utf8ToUtf16(const std::string& utf8, bool* ok = nullptr);
std::string Utf16ToUtf8(const std::u16string& wide, bool* ok = nullptr);
std::u16string AnsiToUtf16(const std::string& ansi, bool* ok = nullptr);
std::string Utf16ToAnsi(const std::u16string& wide, bool* ok = nullptr);

// A file named by a path in the ANSI code page: the path is converted to the file
// system's UTF-8 first. AnsiPathToNative returns "" when the path cannot be converted.
std::string AnsiPathToNative(const std::string& ansiPath);
// Opens a regular file for reading, close-on-exec; anything else (a folder, a FIFO, a device)
// is refused at once with errno set, without blocking. nullptr on failure.
std::FILE* OpenAnsiPath(const std::string& ansiPath);

// ASCII-only lower-casing, byte by byte (multi-byte characters are left alone).
std::string AsciiLower(std::string text);

}  // namespace vorn

#pragma GCC visibility pop
