#include "CJsonObject.h"

#include <unordered_set>

#include "JsonTexts.h"

namespace neb {

CJsonObject::CJsonObject() = default;

CJsonObject::CJsonObject(JsonNode* node) : reference_(node), cursor_(node) {}

// Copied node by node rather than printed and parsed again: the printer rounds reals to six
// decimals, and a copied address of 12.9999999 must still read as 12.
CJsonObject::CJsonObject(const CJsonObject& other) {
  const JsonNode* root = other.Root();
  data_ = root ? CopyNodes(root) : nullptr;
  cursor_ = data_;
  if (!data_) error_text_ = kJsonParseErrorText;
}

CJsonObject::~CJsonObject() { Reset(); }

bool CJsonObject::RootIs(int kind) const {
  const JsonNode* root = Root();
  return root && JsonKind(root) == kind;
}

bool CJsonObject::LoadText(const std::string& text) {
  Reset();
  data_ = ParseJson(text.c_str());
  cursor_ = data_;
  if (!data_) {
    error_text_ = kJsonParseErrorText;
    if (const char* rest = ParseErrorPosition()) error_text_ += rest;
    return false;
  }
  return true;
}

std::string CJsonObject::ToText() const {
  std::string text;
  const JsonNode* root = Root();
  if (!root || !PrintJsonTo(root, text)) return std::string();
  return text;
}

void CJsonObject::Reset() {
  reference_ = nullptr;
  cursor_ = nullptr;
  FreeNodes(data_);
  data_ = nullptr;
  element_cache_.clear();
  member_cache_.clear();
}

bool CJsonObject::NextKey(std::string& key) {
  JsonNode* root = Root();
  if (RootIs(kJsonArray)) return false;
  if (!cursor_) {
    cursor_ = root;
    return false;
  }
  JsonNode* member = cursor_ == root ? root->child : cursor_;
  if (!member) return false;
  key = member->key ? member->key : "";
  cursor_ = member->next;
  return true;
}

CJsonObject& CJsonObject::Member(const std::string& key) {
  auto cached = member_cache_.find(key);
  if (cached != member_cache_.end()) return *cached->second;
  JsonNode* node = RootIs(kJsonObject) ? FindMember(Root(), key.c_str()) : nullptr;
  auto child = node ? std::make_unique<CJsonObject>(node) : std::make_unique<CJsonObject>();
  return *member_cache_.emplace(key, std::move(child)).first->second;
}

CJsonObject& CJsonObject::Element(unsigned index) {
  auto cached = element_cache_.find(index);
  if (cached != element_cache_.end()) return *cached->second;
  JsonNode* node = RootIs(kJsonArray) && index <= INT32_MAX
                       ? ArrayItem(Root(), static_cast<int>(index))
                       : nullptr;
  auto child = node ? std::make_unique<CJsonObject>(node) : std::make_unique<CJsonObject>();
  return *element_cache_.emplace(index, std::move(child)).first->second;
}

int CJsonObject::ElementCount() const { return RootIs(kJsonArray) ? ArraySize(Root()) : 0; }

bool CJsonObject::GetText(const std::string& key, std::string& value) const {
  const JsonNode* member = RootIs(kJsonObject) ? FindMember(Root(), key.c_str()) : nullptr;
  if (!member || JsonKind(member) != kJsonString) return false;
  value = member->text ? member->text : "";
  return true;
}

bool CJsonObject::GetUInt(const std::string& key, uint32_t& value) const {
  const JsonNode* member = RootIs(kJsonObject) ? FindMember(Root(), key.c_str()) : nullptr;
  if (!member) return false;
  if (JsonKind(member) == kJsonInteger) {
    value = static_cast<uint32_t>(member->int_value);
    return true;
  }
  if (JsonKind(member) == kJsonReal) {
    double real = member->double_value;
    // Outside this range (NaN included) the truncation to 64 bits has no value.
    if (!(real >= -9223372036854775808.0 && real < 9223372036854775808.0)) return false;
    value = static_cast<uint32_t>(static_cast<int64_t>(real));
    return true;
  }
  return false;
}

JsonNode* CJsonObject::ObjectRootForAdding() {
  JsonNode* target = Root();
  if (!target) {
    data_ = NewObjectNode();
    if (!data_) {
      error_text_ = kJsonDataNullText;
      return nullptr;
    }
    cursor_ = data_;
    target = data_;
  }
  if (JsonKind(target) != kJsonObject) {
    error_text_ = kJsonNotObjectText;
    return nullptr;
  }
  return target;
}

JsonNode* CJsonObject::CopyForAdding(const JsonNode* source) {
  JsonNode* copy = source ? CopyNodes(source) : nullptr;
  // What printing and parsing the value again would report: it has no text.
  if (!copy) error_text_ = kJsonParseErrorText;
  return copy;
}

bool CJsonObject::AddMember(const std::string& key, const CJsonObject& value) {
  JsonNode* target = ObjectRootForAdding();
  if (!target) return false;
  if (FindMember(target, key.c_str())) {
    error_text_ = kJsonKeyExistsText;
    return false;
  }
  JsonNode* copy = CopyForAdding(value.Root());
  if (!copy) return false;
  AppendMember(target, key.c_str(), copy);
  member_cache_.erase(key);
  cursor_ = target;
  return true;
}

bool CJsonObject::AddMembers(const std::function<bool(std::string& key, const JsonNode*& value)>& next) {
  JsonNode* target = nullptr;
  JsonNode* last = nullptr;
  std::unordered_set<std::string> keys;
  bool all = true;
  std::string key;
  const JsonNode* value = nullptr;
  while (next(key, value)) {
    if (!target) {
      if (!(target = ObjectRootForAdding())) return false;
      for (JsonNode* member = target->child; member; member = member->next) {
        if (member->key) keys.insert(FoldMemberName(member->key));
        last = member;
      }
    }
    std::string folded = FoldMemberName(key.c_str());  // up to a NUL, as FindMember
    JsonNode* copy = nullptr;
    if (keys.count(folded)) {
      error_text_ = kJsonKeyExistsText;
    } else if ((copy = CopyForAdding(value))) {
      AppendMember(target, key.c_str(), copy, last);
      last = copy;
      keys.insert(std::move(folded));
      member_cache_.erase(key);
    }
    all = all && copy;
  }
  if (target) cursor_ = target;
  return all;
}

}  // namespace neb
