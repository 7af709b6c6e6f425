// The device notifications already queued, reduced to what they mean now: a device that was
// removed at any point has its record dropped, and one whose last notification is an arrival
// is then looked for again. Handling them one by one would apply each to the world as it is
// later (a removal erasing a record that a newer arrival made), and replay a long backlog.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

namespace vorn {

struct NotificationBatch {
  std::vector<std::string> removed;  // in the order first seen
  std::vector<std::string> arrived;  // whose last notification is an arrival

  // name: the interface name, lower-cased.
  void Add(const std::string& name, bool arrival) {
    auto in = [&](std::vector<std::string>& list) { return std::find(list.begin(), list.end(), name) != list.end(); };
    if (arrival) {
      if (!in(arrived)) arrived.push_back(name);
      return;
    }
    if (!in(removed)) removed.push_back(name);
    arrived.erase(std::remove(arrived.begin(), arrived.end(), name), arrived.end());
  }
};

}  // namespace vorn
