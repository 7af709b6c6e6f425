#include "XmlFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <tinyxml.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "AtomicFile.h"
#include "CodePage.h"

namespace vorn::mapconfig {
namespace {

namespace fs = std::filesystem;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the data reached the file.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool ReadAll(int fd, std::string& data) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.append(buffer, static_cast<size_t>(n));
  }
}

// TinyXML's LoadFile turns CR LF and a lone CR into LF before parsing.
void NormalizeLineEnds(std::string& data) {
  size_t out = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\r') {
      data[out++] = '\n';
      if (i + 1 < data.size() && data[i + 1] == '\n') ++i;
    } else {
      data[out++] = data[i];
    }
  }
  data.resize(out);
}


// TinyXML parses and frees nested elements by recursion, so a file nested deeply enough
// overflows the stack. A mapping file nests seven levels; refuse anything near the limit.
constexpr size_t kMaxNesting = 1000;

// The deepest element nesting of the text, as far as a light scan can tell: tags, end tags
// and empty-element tags are counted, comments, CDATA, declarations and quoted attribute
// values skipped. Malformed text may be counted too deep, never too shallow for TinyXML.
size_t NestingDepth(const std::string& text) {
  size_t depth = 0, deepest = 0;
  auto skipTo = [&](size_t from, const char* end) {
    size_t at = text.find(end, from);
    return at == std::string::npos ? text.size() : at + std::strlen(end);
  };
  for (size_t i = text.find('<'); i < text.size(); i = text.find('<', i)) {
    if (text.compare(i, 4, "<!--") == 0) {
      i = skipTo(i + 4, "-->");
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      i = skipTo(i + 9, "]]>");
    } else if (i + 1 < text.size() && (text[i + 1] == '!' || text[i + 1] == '?')) {
      i = skipTo(i + 2, ">");
    } else if (i + 1 < text.size() && text[i + 1] == '/') {
      if (depth > 0) --depth;
      i = skipTo(i + 2, ">");
    } else {
      deepest = std::max(deepest, ++depth);
      char quote = 0;
      for (++i; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          if (text[i - 1] == '/') --depth;
          break;
        }
      }
    }
  }
  return deepest;
}

}  // namespace

bool LoadXmlFile(const std::string& ansiPath, TiXmlDocument& doc) {
  std::string native = AnsiPathToNative(ansiPath);
  FileDescriptor file(native.empty() ? -1 : ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  std::string data;
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || !ReadAll(file.get(), data)) {
    doc.SetError(TiXmlBase::TIXML_ERROR_OPENING_FILE, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
    return false;
  }
  return ParseXmlText(std::move(data), doc);
}

bool ParseXmlText(std::string text, TiXmlDocument& doc) {
  if (NestingDepth(text) > kMaxNesting) {
    doc.SetError(TiXmlBase::TIXML_ERROR_PARSING_ELEMENT, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
    return false;
  }
  NormalizeLineEnds(text);
  text.append(8, '\0');
  doc.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  return !doc.Error();
}

bool ReplaceFile(const std::string& ansiPath, const std::string& text) {
  std::string native = AnsiPathToNative(ansiPath);
  return !native.empty() && ReplaceFileContent(native, text).ok();
}

}  // namespace vorn::mapconfig
