#include "FolderCommands.h"

#include <map>
#include <mutex>

namespace vorn::devsim {
namespace {

struct Registry {
  std::mutex lock;
  std::map<std::string, FolderCommand> handlers;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

bool RegisterFolderCommand(const std::string& name, FolderCommand handler) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.handlers.emplace(name, std::move(handler)).second;
}

const FolderCommand* FindFolderCommand(const std::string& name) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.handlers.find(name);
  return it == r.handlers.end() ? nullptr : &it->second;
}

}  // namespace vorn::devsim
