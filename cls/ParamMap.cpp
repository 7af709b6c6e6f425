#include "ParamMap.h"

#include <unordered_set>

#include "ClsTexts.h"
#include "ConfigText.h"

namespace vorn::cls {

std::string ChannelKey(int channel) {
  return Utf8ToAnsi(texts::kChannelKeyStem) + std::to_string(static_cast<int64_t>(channel) + 1);
}

void BuildParamIndex(neb::CJsonObject& document, neb::CJsonObject& index) {
  // A new map replaces the old one whole: keeping earlier addresses would send values to
  // where a previous map put the parameter.
  index.Reset();
  neb::JsonNode* root = document.Tree();
  if (!root || neb::JsonKind(root) != neb::kJsonObject) return;
  // Each list is walked once: a map of millions of values must not take minutes. A key
  // that repeats an earlier one, ASCII case ignored, would read that one's value again (as
  // Member finds it) and is passed over; channel keys hold no ASCII letters, so one that
  // differs from an earlier key only in case is never looked up.
  std::unordered_set<std::string> keys;
  for (neb::JsonNode* member = root->child; member; member = member->next) {
    const std::string key = member->key ? member->key : "";
    if (!keys.insert(neb::FoldMemberName(key.c_str())).second) continue;
    neb::CJsonObject& channel = index.Member(key);
    neb::JsonNode* descriptor = neb::JsonKind(member) == neb::kJsonArray ? member->child : nullptr;
    channel.AddMembers([&descriptor](std::string& name, const neb::JsonNode*& value) {
      if (!descriptor) return false;
      name.clear();
      neb::CJsonObject(descriptor).GetText(texts::kDescriptorName, name);
      value = descriptor;
      descriptor = descriptor->next;
      return true;
    });  // refuses a name that is there already
  }
}

bool FindParamAddress(neb::CJsonObject& index, int channel, const std::string& name, uint32_t& address) {
  uint32_t offset = 0;
  if (!index.Member(ChannelKey(channel)).Member(name).GetUInt(texts::kDescriptorOffset, offset)) return false;
  if (offset > kMaxParamAddress) return false;
  address = offset;
  return true;
}

}  // namespace vorn::cls
