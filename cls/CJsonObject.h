// One JSON document, or one sub-tree of another object's document, with key traversal,
// member and element access, typed getters and the addition of copied members.
//
// Children handed out by Member and Element are owned and cached by this object; they live
// until it is reset, loaded again or destroyed, and a child that refers into this object's
// tree must not outlive it. Used by one thread at a time.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "JsonNode.h"

namespace neb {

class CJsonObject {
 public:
  // An empty object: no tree of its own and no reference.
  CJsonObject();
  // Refers to node (and its tree) without owning it.
  explicit CJsonObject(JsonNode* node);
  // An independent deep copy of other's root. An empty other fails like an empty text:
  // ErrorText() is the parse-error text and the copy stays empty.
  CJsonObject(const CJsonObject& other);
  CJsonObject& operator=(const CJsonObject&) = delete;
  virtual ~CJsonObject();

  // Replaces everything by the tree parsed from text. On failure false, and ErrorText() is
  // the parse-error text followed by the rest of text from where parsing failed.
  bool LoadText(const std::string& text);
  // The root printed without white space; empty for an empty object.
  std::string ToText() const;
  // Drops the tree, the reference, the traversal and every cached child.
  void Reset();

  // The member names of the root object in document order, one a call. After the last one
  // a call returns false and rewinds, so the next call gives the first again. False for a
  // root array.
  bool NextKey(std::string& key);
  // The child for the member key (an empty child when there is none). A child is cached
  // under exactly these bytes; the first lookup finds the member case-blind in ASCII.
  CJsonObject& Member(const std::string& key);
  // The child for element index of a root array (an empty child when there is none).
  CJsonObject& Element(unsigned index);
  // The number of elements of a root array; 0 for any other root.
  int ElementCount() const;

  // A string member's text; false (value unchanged) for any other member or none.
  bool GetText(const std::string& key, std::string& value) const;
  // A number member as unsigned 32 bits: an integer's low 32 bits, a real truncated toward
  // zero to 64 bits and then its low 32 bits. False (value unchanged) for any other member,
  // none, or a real that is not finite or lies outside the signed 64-bit range.
  bool GetUInt(const std::string& key, uint32_t& value) const;
  // Adds a deep copy of value's root as a new last member key of the root object (an empty
  // object gets a new object root first). Refuses a root that is not an object and a key
  // that exists, ASCII case ignored. Drops a child cached under key and restarts NextKey.
  bool AddMember(const std::string& key, const CJsonObject& value);
  // AddMember for each key and value that next gives (true while it gives one), in order,
  // with one pass over the members for all of them instead of one for each: a key that
  // exists or came before, ASCII case ignored, is refused and its value not copied. False
  // when any was refused; ErrorText() then says why.
  bool AddMembers(const std::function<bool(std::string& key, const JsonNode*& value)>& next);

  // The root's nodes, owned by this object or by the one it refers into; null when empty.
  // For a caller that walks a long list once: Element(i) walks from the head at each call.
  JsonNode* Tree() { return Root(); }

  // The text of the last failure; empty until one occurs, kept across later successes.
  const std::string& ErrorText() const { return error_text_; }

 private:
  JsonNode* Root() const { return data_ ? data_ : reference_; }
  bool RootIs(int kind) const;
  // The root that AddMember adds to, made when there is none; null (ErrorText() set) when
  // the root is not an object.
  JsonNode* ObjectRootForAdding();
  // A copy of source to add; null (ErrorText() set) when it cannot be copied.
  JsonNode* CopyForAdding(const JsonNode* source);

  JsonNode* data_ = nullptr;       // owned tree
  JsonNode* reference_ = nullptr;  // sub-tree of another object's document, not owned
  JsonNode* cursor_ = nullptr;     // position of NextKey
  std::string error_text_;
  std::map<unsigned, std::unique_ptr<CJsonObject>> element_cache_;
  std::map<std::string, std::unique_ptr<CJsonObject>> member_cache_;
};

}  // namespace neb
