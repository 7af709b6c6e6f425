#include "VirtualButtonCheck.h"

#include <cstdio>
#include <map>
#include <utility>

#include "MapperTexts.h"

namespace vorn {

std::vector<std::string> ButtonsBeyondCount(const ButtonOutputTable& buttons, const std::function<int(unsigned)>& countOf) {
  std::map<std::pair<unsigned, unsigned>, int> beyond;  // (vJoy id, button 1..) -> count
  std::map<unsigned, int> counts;
  for (const auto& entry : buttons) {
    // The record's item is filled only when a task writes it: the target is its key's.
    unsigned device = 0, index = 0;
    char end = 0;
    if (std::sscanf(entry.first.c_str(), "%u %u%c", &device, &index, &end) != 2) continue;
    const unsigned id = device + 1;
    auto known = counts.find(id);
    if (known == counts.end()) known = counts.emplace(id, countOf(id)).first;
    if (known->second >= 0 && index >= static_cast<unsigned>(known->second)) beyond[{id, index + 1}] = known->second;
  }
  std::vector<std::string> texts;
  for (const auto& [target, count] : beyond)
    texts.push_back(std::string(texts::ButtonBeyondCount) + "vJoy " + std::to_string(target.first) + " button " +
                    std::to_string(target.second) + " of " + std::to_string(count));
  return texts;
}

}  // namespace vorn
