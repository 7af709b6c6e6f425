// The node tree of the CLS parameter map: a lenient JSON reader and a compact printer over
// nodes allocated from the C heap. Bytes of 128 and above are never interpreted, so texts in
// the ANSI code page (GBK) pass through keys and strings unchanged.
//
// No locks: a tree is used by one thread at a time. The parse-error position is kept per
// thread. Parsing, printing, copying and freeing never recurse deeper than kJsonMaxDepth,
// whatever the depth of the tree.
#pragma once
#include <cstdint>
#include <string>

namespace neb {

struct JsonNode {
  JsonNode* next;     // next element or member of the same parent
  JsonNode* prev;
  JsonNode* child;    // first element or member; null when empty
  int type;           // JsonNodeType, possibly with kJsonIsReference added
  char* text;         // value of a string node, owned
  int64_t int_value;  // value of an integer node (1 for true)
  double double_value;
  int sign;           // 1, or -1 for a number written with a leading minus
  char* key;          // member name inside an object, owned; null otherwise
};

enum JsonNodeType : int {
  kJsonFalse = 0,
  kJsonTrue = 1,
  kJsonNull = 2,
  kJsonInteger = 3,
  kJsonReal = 4,
  kJsonString = 5,
  kJsonArray = 6,
  kJsonObject = 7,
};
// Marks a node whose child and text belong to another tree: FreeNodes leaves them alone.
constexpr int kJsonIsReference = 256;

// Arrays and objects nested deeper than this are refused by the parser.
constexpr int kJsonMaxDepth = 1000;

// The kind of a node without the reference flag.
inline int JsonKind(const JsonNode* node) { return node->type & 255; }

// The tree of the first JSON value in text (the rest of the text is not examined), or null
// with ParseErrorPosition() set to where the text stopped making sense.
JsonNode* ParseJson(const char* text);
// The position at which this thread's last ParseJson failed; null after a success.
const char* ParseErrorPosition();

// The value's JSON text without white space, from malloc (release with free()); null when a
// part of it cannot be printed (an unknown type, a member without a name).
char* PrintJson(const JsonNode* node);
// The same, appended to out; false (out unchanged) where PrintJson gives null.
bool PrintJsonTo(const JsonNode* node, std::string& out);

// The first member whose name equals name with ASCII letters compared case-blind; other
// bytes compare exactly. Null when none.
JsonNode* FindMember(const JsonNode* object, const char* name);
// name with its ASCII letters in lower case: two names that FindMember takes for the same
// give the same text.
std::string FoldMemberName(const char* name);
// The element at index counting from 0; null past the end or for a negative index.
JsonNode* ArrayItem(const JsonNode* array, int index);
int ArraySize(const JsonNode* array);
// Gives item a copy of key (freeing its old one) and appends it as object's last member.
// last, when given, is object's last member: a caller that appends many spares the walk.
void AppendMember(JsonNode* object, const char* key, JsonNode* item, JsonNode* last = nullptr);
JsonNode* NewObjectNode();
// An independent copy of one value and everything below it (not its siblings, not its own
// key). Null when out of memory or when the value could not be printed either.
JsonNode* CopyNodes(const JsonNode* node);
// Frees node, its following siblings, and everything they own.
void FreeNodes(JsonNode* node);

}  // namespace neb
