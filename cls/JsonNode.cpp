#include "JsonNode.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace neb {
namespace {

thread_local const char* t_parse_error = nullptr;

JsonNode* NewNode() { return static_cast<JsonNode*>(std::calloc(1, sizeof(JsonNode))); }

char* CopyText(const char* text) {
  size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

// Every byte from 1 to 32 counts as white space.
const char* SkipSpace(const char* p) {
  while (static_cast<unsigned char>(*p) - 1u < 32u) ++p;
  return p;
}

// Appends node to parent's children, after last (null when parent has none yet).
void Link(JsonNode* parent, JsonNode* last, JsonNode* node) {
  if (last) {
    last->next = node;
    node->prev = last;
  } else {
    parent->child = node;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class Hex4 { Ok, Bad, CutShort };

// Reads the four hex digits after "\u" at p, never past the end of the text.
Hex4 ReadHex4(const char* p, unsigned* code) {
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    if (p[i] == '\0') return Hex4::CutShort;
    int digit = HexValue(p[i]);
    if (digit < 0) return Hex4::Bad;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  *code = value;
  return Hex4::Ok;
}

char* PutUtf8(char* out, unsigned code) {
  if (code < 0x80) {
    *out++ = static_cast<char>(code);
  } else if (code < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code >> 6));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code >> 12));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (code >> 18));
    *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// Decodes the escapes of one string body [p, end) into out, which has room for end - p
// bytes (no escape decodes longer than it is written). Returns the end of the output.
char* DecodeString(const char* p, const char* end, char* out) {
  while (p < end) {
    if (*p != '\\') {
      *out++ = *p++;
      continue;
    }
    char c = p[1];  // inside the body: the scan only ends a body at a lone last backslash
    p += 2;
    switch (c) {
      case 'b': *out++ = '\b'; break;
      case 'f': *out++ = '\f'; break;
      case 'n': *out++ = '\n'; break;
      case 'r': *out++ = '\r'; break;
      case 't': *out++ = '\t'; break;
      case 'u': {
        unsigned code = 0;
        Hex4 read = ReadHex4(p, &code);
        if (read == Hex4::CutShort) return out;  // the text ends inside the escape
        if (read == Hex4::Bad) break;            // drop the broken escape, keep what follows
        p += 4;
        if (code >= 0xD800 && code <= 0xDBFF) {
          unsigned low = 0;
          if (p[0] != '\\' || p[1] != 'u') break;
          Hex4 second = ReadHex4(p + 2, &low);
          if (second == Hex4::CutShort) return out;
          if (second != Hex4::Ok || low < 0xDC00 || low > 0xDFFF) break;
          p += 6;
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code == 0 || (code >= 0xDC00 && code <= 0xDFFF)) {
          break;
        }
        out = PutUtf8(out, code);
        break;
      }
      default: *out++ = c; break;
    }
  }
  return out;
}

class Parser {
 public:
  // Each step returns the position after what it read, or null with error_ set.
  const char* Value(const char* p, JsonNode* node);
  const char* error() const { return error_; }

 private:
  const char* Fail(const char* at) {
    error_ = at;
    return nullptr;
  }
  const char* String(const char* p, char** text);
  const char* Number(const char* p, JsonNode* node);
  const char* Array(const char* p, JsonNode* node);
  const char* Object(const char* p, JsonNode* node);

  const char* error_ = nullptr;
  int depth_ = 0;
};

const char* Parser::Value(const char* p, JsonNode* node) {
  if (std::strncmp(p, "null", 4) == 0) {
    node->type = kJsonNull;
    return p + 4;
  }
  if (std::strncmp(p, "false", 5) == 0) {
    node->type = kJsonFalse;
    return p + 5;
  }
  if (std::strncmp(p, "true", 4) == 0) {
    node->type = kJsonTrue;
    node->int_value = 1;
    return p + 4;
  }
  if (*p == '"') {
    node->type = kJsonString;
    return String(p, &node->text);
  }
  if (*p == '-' || IsDigit(*p)) return Number(p, node);
  if (*p == '[') return Array(p, node);
  if (*p == '{') return Object(p, node);
  return Fail(p);
}

// A string runs to the next unescaped quotation mark or to the end of the text.
const char* Parser::String(const char* p, char** text) {
  const char* begin = p + 1;
  const char* end = begin;
  while (*end != '\0' && *end != '"') {
    if (*end == '\\') {
      if (end[1] == '\0') break;
      end += 2;
    } else {
      ++end;
    }
  }
  char* out = static_cast<char*>(std::malloc(static_cast<size_t>(end - begin) + 1));
  if (!out) return Fail(p);
  *DecodeString(begin, end, out) = '\0';
  std::free(*text);
  *text = out;
  return *end ? end + 1 : end;  // past the closing mark, or past a lone last backslash
}

// Digits gather into a double; an integer keeps its magnitude in 64 bits as well.
const char* Parser::Number(const char* p, JsonNode* node) {
  double n = 0;
  int sign = 1;
  long long scale = 0;
  long long exponent = 0;
  int exponent_sign = 1;
  if (*p == '-') {
    sign = -1;
    ++p;
  }
  if (*p == '0') ++p;
  if (*p >= '1' && *p <= '9') {
    while (IsDigit(*p)) n = n * 10.0 + (*p++ - '0');
  }
  if (*p == '.' && IsDigit(p[1])) {
    ++p;
    while (IsDigit(*p)) {
      n = n * 10.0 + (*p++ - '0');
      --scale;
    }
  }
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+') {
      ++p;
    } else if (*p == '-') {
      exponent_sign = -1;
      ++p;
    }
    // Past a million the power is 0 or infinite anyway; stop before the count overflows.
    while (IsDigit(*p)) {
      if (exponent < 1000000) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
  }
  node->sign = sign;
  if (scale == 0 && exponent == 0) {
    node->type = kJsonInteger;
    node->double_value = sign * n;
    // Magnitudes beyond 64 bits saturate: 2^64 - 1 upwards, -2^63 downwards.
    if (sign < 0) {
      node->int_value = n >= 9223372036854775808.0 ? INT64_MIN : -static_cast<int64_t>(n);
    } else {
      node->int_value = static_cast<int64_t>(
          n >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(n));
    }
  } else {
    node->type = kJsonReal;
    node->double_value =
        sign * n * std::pow(10.0, static_cast<double>(scale + exponent * exponent_sign));
  }
  return p;
}

const char* Parser::Array(const char* p, JsonNode* node) {
  node->type = kJsonArray;
  if (++depth_ > kJsonMaxDepth) return Fail(p);
  p = SkipSpace(p + 1);
  if (*p == ']') {
    --depth_;
    return p + 1;
  }
  JsonNode* last = nullptr;
  for (;;) {
    JsonNode* item = NewNode();
    if (!item) return Fail(p);
    Link(node, last, item);
    last = item;
    p = Value(p, item);
    if (!p) return nullptr;
    p = SkipSpace(p);
    if (*p == ']') break;
    if (*p != ',') return Fail(p);
    p = SkipSpace(p + 1);
  }
  --depth_;
  return p + 1;
}

const char* Parser::Object(const char* p, JsonNode* node) {
  node->type = kJsonObject;
  if (++depth_ > kJsonMaxDepth) return Fail(p);
  p = SkipSpace(p + 1);
  if (*p == '}') {
    --depth_;
    return p + 1;
  }
  JsonNode* last = nullptr;
  for (;;) {
    if (*p != '"') return Fail(p);
    JsonNode* member = NewNode();
    if (!member) return Fail(p);
    Link(node, last, member);
    last = member;
    p = String(p, &member->key);
    if (!p) return nullptr;
    p = SkipSpace(p);
    if (*p != ':') return Fail(p);
    p = Value(SkipSpace(p + 1), member);
    if (!p) return nullptr;
    p = SkipSpace(p);
    if (*p == '}') break;
    if (*p != ',') return Fail(p);
    p = SkipSpace(p + 1);
  }
  --depth_;
  return p + 1;
}

// Where the printer writes: into a string, or, without one, only counting the length, so
// that the text is measured first and then written into one allocation.
class TextWriter {
 public:
  explicit TextWriter(std::string* out) : out_(out) {}

  void operator+=(char c) {
    if (out_) *out_ += c;
    ++size_;
  }
  void operator+=(const char* text) { append(text, std::strlen(text)); }
  void append(const char* begin, const char* end) {
    append(begin, static_cast<size_t>(end - begin));
  }
  void append(const char* text, size_t size) {
    if (out_) out_->append(text, size);
    size_ += size;
  }
  size_t size() const { return size_; }

 private:
  std::string* out_;
  size_t size_ = 0;
};

void PrintString(const char* text, TextWriter& out) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  const char* run = text;  // bytes that need no escape are appended in one go
  for (const char* p = text;; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 32 && c != '"' && c != '\\') continue;
    out.append(run, static_cast<size_t>(p - run));
    run = p + 1;
    if (c == 0) break;
    out += '\\';
    switch (c) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '\b': out += 'b'; break;
      case '\f': out += 'f'; break;
      case '\n': out += 'n'; break;
      case '\r': out += 'r'; break;
      case '\t': out += 't'; break;
      default:
        out += "u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
        break;
    }
  }
  out += '"';
}

// Numbers are formatted without the C locale; a real keeps the six decimals of "%f".
template <typename T>
void AppendNumber(T value, TextWriter& out) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void AppendReal(double value, TextWriter& out) {
  // Fixed notation of the largest double has 309 digits before the point.
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  out.append(buffer, result.ptr);
}

// A value that has no children of its own to print.
bool PrintLeaf(const JsonNode* node, TextWriter& out) {
  switch (JsonKind(node)) {
    case kJsonFalse: out += "false"; return true;
    case kJsonTrue: out += "true"; return true;
    case kJsonNull: out += "null"; return true;
    case kJsonInteger:
      if (node->sign == -1) {
        AppendNumber(node->int_value, out);
      } else {
        AppendNumber(static_cast<uint64_t>(node->int_value), out);
      }
      return true;
    case kJsonReal: AppendReal(node->double_value, out); return true;
    case kJsonString: PrintString(node->text ? node->text : "", out); return true;
    case kJsonArray: out += "[]"; return true;
    case kJsonObject: out += "{}"; return true;
    default: return false;
  }
}

bool IsContainer(const JsonNode* node) {
  return JsonKind(node) == kJsonArray || JsonKind(node) == kJsonObject;
}

// Walks the tree with a stack of the open containers instead of recursing, so that a tree of
// any depth prints.
bool PrintTree(const JsonNode* node, TextWriter& out) {
  std::vector<const JsonNode*> open;
  const JsonNode* current = node;
  for (;;) {
    if (!open.empty() && JsonKind(open.back()) == kJsonObject) {
      if (!current->key) return false;
      PrintString(current->key, out);
      out += ':';
    }
    if (IsContainer(current) && current->child) {
      out += JsonKind(current) == kJsonArray ? '[' : '{';
      open.push_back(current);
      current = current->child;
      continue;
    }
    if (!PrintLeaf(current, out)) return false;
    for (;;) {
      if (open.empty()) return true;  // the value's own siblings are not part of it
      if (current->next) {
        out += ',';
        current = current->next;
        break;
      }
      current = open.back();
      open.pop_back();
      out += JsonKind(current) == kJsonArray ? ']' : '}';
    }
  }
}

}  // namespace

JsonNode* ParseJson(const char* text) {
  t_parse_error = nullptr;
  if (!text) text = "";
  JsonNode* node = NewNode();
  if (!node) {
    t_parse_error = text;
    return nullptr;
  }
  Parser parser;
  if (!parser.Value(SkipSpace(text), node)) {
    FreeNodes(node);
    t_parse_error = parser.error();
    return nullptr;
  }
  return node;
}

const char* ParseErrorPosition() { return t_parse_error; }

bool PrintJsonTo(const JsonNode* node, std::string& out) {
  TextWriter counter(nullptr);
  if (!node || !PrintTree(node, counter)) return false;
  out.reserve(out.size() + counter.size());
  TextWriter writer(&out);
  return PrintTree(node, writer);
}

char* PrintJson(const JsonNode* node) {
  std::string text;
  if (!PrintJsonTo(node, text)) return nullptr;
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

JsonNode* FindMember(const JsonNode* object, const char* name) {
  if (!object || !name) return nullptr;
  for (JsonNode* member = object->child; member; member = member->next) {
    if (!member->key) continue;
    const unsigned char* a = reinterpret_cast<const unsigned char*>(member->key);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(name);
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    while (*a && lower(*a) == lower(*b)) {
      ++a;
      ++b;
    }
    if (*a == *b) return member;
  }
  return nullptr;
}

std::string FoldMemberName(const char* name) {
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return folded;
}

JsonNode* ArrayItem(const JsonNode* array, int index) {
  if (!array || index < 0) return nullptr;
  JsonNode* item = array->child;
  while (item && index-- > 0) item = item->next;
  return item;
}

int ArraySize(const JsonNode* array) {
  int count = 0;
  if (array) {
    for (const JsonNode* item = array->child; item; item = item->next) ++count;
  }
  return count;
}

void AppendMember(JsonNode* object, const char* key, JsonNode* item, JsonNode* last) {
  std::free(item->key);
  item->key = key ? CopyText(key) : nullptr;
  item->next = nullptr;
  item->prev = nullptr;
  if (!object->child) {
    object->child = item;
    return;
  }
  if (!last) last = object->child;
  while (last->next) last = last->next;
  last->next = item;
  item->prev = last;
}

JsonNode* NewObjectNode() {
  JsonNode* node = NewNode();
  if (node) node->type = kJsonObject;
  return node;
}

JsonNode* CopyNodes(const JsonNode* node) {
  // Copies one node's value; the key only for members of an object.
  auto copy_one = [](const JsonNode* from, bool with_key) -> JsonNode* {
    if (JsonKind(from) > kJsonObject || (with_key && !from->key)) return nullptr;
    JsonNode* to = NewNode();
    if (!to) return nullptr;
    to->type = JsonKind(from);
    to->int_value = from->int_value;
    to->double_value = from->double_value;
    to->sign = from->sign;
    if ((from->text && !(to->text = CopyText(from->text))) ||
        (with_key && !(to->key = CopyText(from->key)))) {
      FreeNodes(to);
      return nullptr;
    }
    return to;
  };
  if (!node) return nullptr;
  JsonNode* root = copy_one(node, false);
  if (!root) return nullptr;
  struct Level {
    const JsonNode* from;  // next child to copy
    JsonNode* parent;
    JsonNode* last;        // last child copied so far
  };
  std::vector<Level> levels;
  if (IsContainer(node) && node->child) levels.push_back({node->child, root, nullptr});
  while (!levels.empty()) {
    Level& level = levels.back();
    const JsonNode* from = level.from;
    if (!from) {
      levels.pop_back();
      continue;
    }
    level.from = from->next;
    JsonNode* to = copy_one(from, JsonKind(level.parent) == kJsonObject);
    if (!to) {
      FreeNodes(root);
      return nullptr;
    }
    Link(level.parent, level.last, to);
    level.last = to;
    if (IsContainer(from) && from->child) levels.push_back({from->child, to, nullptr});
  }
  return root;
}

// Without recursion: a node's children are spliced in before its next sibling, so every node
// is freed from one flat list and each child list is walked once.
void FreeNodes(JsonNode* node) {
  while (node) {
    JsonNode* next = node->next;
    if (node->child && !(node->type & kJsonIsReference)) {
      JsonNode* last = node->child;
      while (last->next) last = last->next;
      last->next = next;
      next = node->child;
    }
    if (!(node->type & kJsonIsReference)) std::free(node->text);
    std::free(node->key);
    std::free(node);
    node = next;
  }
}

}  // namespace neb
