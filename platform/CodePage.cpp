#include "CodePage.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "UniqueFd.h"

namespace vorn {
namespace {

std::atomic<int> currentCodePage{0};

CodePage ReadSetting() {
  const char* v = std::getenv("VORN_ANSI_CODEPAGE");
  if (v && std::strcmp(v, "936") == 0) return CodePage::Gbk;
  return CodePage::Utf8;
}

const char* AnsiName() { return AnsiCodePage() == CodePage::Gbk ? "GBK" : "UTF-8"; }

// One whole conversion; "" and ok=false on any error.
std::string Convert(const char* from, const char* to, const char* data, size_t size, bool* ok) {
  if (ok) *ok = true;
  if (size == 0) return {};
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    if (ok) *ok = false;
    return {};
  }
  std::string out;
  out.resize(size * 4 + 16);
  char* in = const_cast<char*>(data);
  size_t inLeft = size;
  size_t done = 0;
  bool failed = false;
  while (inLeft > 0) {
    char* dst = out.data() + done;
    size_t outLeft = out.size() - done;
    size_t r = iconv(cd, &in, &inLeft, &dst, &outLeft);
    done = out.size() - outLeft;
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      failed = true;  // EILSEQ, EINVAL: malformed or unrepresentable
      break;
    }
    if (r > 0) {  // irreversible (approximated) characters count as unrepresentable
      failed = true;
      break;
    }
  }
  if (!failed) {
    char* dst = out.data() + done;
    size_t outLeft = out.size() - done;
    if (iconv(cd, nullptr, nullptr, &dst, &outLeft) == static_cast<size_t>(-1)) failed = true;
    done = out.size() - outLeft;
  }
  iconv_close(cd);
  if (failed) {
    if (ok) *ok = false;
    return {};
  }
  out.resize(done);
  return out;
}

std::u16string ToU16(const std::string& bytes) {
  std::u16string s(bytes.size() / 2, u'\0');
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

}  // namespace

CodePage AnsiCodePage() {
  int cp = currentCodePage.load(std::memory_order_acquire);
  if (cp == 0) {
    cp = static_cast<int>(ReadSetting());
    int expected = 0;
    currentCodePage.compare_exchange_strong(expected, cp);
    cp = currentCodePage.load(std::memory_order_acquire);
  }
  return static_cast<CodePage>(cp);
}

void SetAnsiCodePage(CodePage cp) { currentCodePage.store(static_cast<int>(cp), std::memory_order_release); }

std::string Utf8ToAnsi(const std::string& utf8, bool* ok) {
  return Convert("UTF-8", AnsiName(), utf8.data(), utf8.size(), ok);
}

std::string AnsiToUtf8(const std::string& ansi, bool* ok) {
  return Convert(AnsiName(), "UTF-8", ansi.data(), ansi.size(), ok);
}

std::u16string Utf8ToUtf16(const std::string& utf8, bool* ok) {
  return ToU16(Convert("UTF-8", "UTF-16LE", utf8.data(), utf8.size(), ok));
}

std::string Utf16ToUtf8(const std::u16string& wide, bool* ok) {
  return Convert("UTF-16LE", "UTF-8", reinterpret_cast<const char*>(wide.data()), wide.size() * 2, ok);
}

std::u16string AnsiToUtf16(const std::string& ansi, bool* ok) {
  return ToU16(Convert(AnsiName(), "UTF-16LE", ansi.data(), ansi.size(), ok));
}

std::string Utf16ToAnsi(const std::u16string& wide, bool* ok) {
  return Convert("UTF-16LE", AnsiName(), reinterpret_cast<const char*>(wide.data()), wide.size() * 2, ok);
}

std::string AnsiPathToNative(const std::string& ansiPath) { return AnsiToUtf8(ansiPath); }

std::FILE* OpenAnsiPath(const std::string& ansiPath) {
  bool ok = false;
  std::string native = AnsiToUtf8(ansiPath, &ok);
  if (!ok || native.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  UniqueFd fd(::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return nullptr;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd.get(), "rb");
  if (file) (void)fd.release();  // the stream's now
  return file;
}

std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace vorn
