#include "ParamMap.h"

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
  std::string key;
  while (document.NextKey(key)) {
    neb::CJsonObject& descriptors = document.Member(key);
    neb::CJsonObject& channel = index.Member(key);
    const int count = descriptors.ElementCount();
    for (int i = 0; i < count; ++i) {
      neb::CJsonObject& descriptor = descriptors.Element(static_cast<unsigned>(i));
      std::string name;
      descriptor.GetText(texts::kDescriptorName, name);
      channel.AddMember(name, descriptor);  // refuses a name that is there already
    }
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
