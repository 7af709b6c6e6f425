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

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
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

// The file a path names once symbolic links are followed (a dangling link gives the
// path it points to, so that writing creates that file).
fs::path FollowLinks(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) break;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

std::atomic<unsigned> temporaryCount{0};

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
  if (native.empty()) return false;
  fs::path target = FollowLinks(native);
  struct stat old {};
  bool existing = ::stat(target.c_str(), &old) == 0;
  if (existing && S_ISDIR(old.st_mode)) return false;

  fs::path folder = target.parent_path();
  std::string hidden = ".";
  hidden += target.filename().string();
  hidden += ".tmp";
  std::string prefix = (folder.empty() ? fs::path(".") : folder) / hidden;
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = prefix + std::to_string(::getpid()) + "-" + std::to_string(temporaryCount++);
    // A new file gets the usual mode less the umask, an existing file's mode is copied below.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existing ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  FileDescriptor file(fd);
  bool ok = WriteAll(fd, text);
  if (ok && existing) {
    ok = ::fchmod(fd, old.st_mode & 0777) == 0;
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Only a privileged process may give the file away; keep ours then.
    }
  }
  ok = ok && ::fsync(fd) == 0;
  ok = file.Close() && ok;
  ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

}  // namespace vorn::mapconfig
