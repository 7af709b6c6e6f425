#include "MapLink.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "Clock.h"
#include "CodePage.h"

namespace vorn {

bool ParseLogLine(const std::string& message, LOG_LEVEL& level, std::string& text) {
  const std::string sep = pipewire::LevelSeparator;
  size_t at = message.find(sep);
  if (at == std::string::npos || message.find(sep, at + sep.size()) != std::string::npos) return false;
  std::string number = message.substr(0, at);
  errno = 0;
  long value = std::strtol(number.c_str(), nullptr, 10);  // leading digits; none gives 0
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  level = static_cast<LOG_LEVEL>(static_cast<int32_t>(value));
  text = message.substr(at + sep.size());
  return true;
}

MapLink::MapLink(std::string pipeName, int serverWaitMs) : name_(std::move(pipeName)), server_wait_ms_(serverWaitMs) {}

MapLink::~MapLink() { Stop(); }

int MapLink::StartMapping(const std::string& message) {
  std::lock_guard lock(link_lock_);
  commands_.push_back(message);
  return 0;
}

int MapLink::EndMapping() {
  std::lock_guard lock(link_lock_);
  commands_.push_back(pipewire::EndCommand);
  return 0;
}

int MapLink::CB_Read(MapLogCallback callback) {
  std::lock_guard lock(link_lock_);
  callback_ = std::move(callback);
  return 0;
}

void MapLink::Start(bool detached) {
  if (running_.exchange(true)) return;
  worker_ = std::thread(&MapLink::MapLinkWorker, this);
  if (detached) worker_.detach();
}

void MapLink::Stop() {
  running_ = false;
  pipe_.Shutdown();
  if (worker_.joinable()) worker_.join();
}

void MapLink::CallLog(const LOG_LEVEL& level, const std::string& text) {
  if (!callback_) return;
  // A copy, so that a callback that installs another one does not destroy itself.
  MapLogCallback callback = callback_;
  callback(level, text);
}

void MapLink::NotifyOffline() { CallLog(LOG_LEVEL::WARN, pipewire::OfflineNotice); }

void MapLink::NotifyFolderRefused(const std::string& why) {
  if (why == folder_refusal_) return;
  // Told once, but only to someone: a cause found before the callback comes is told then.
  if (!why.empty() && !callback_) return;
  folder_refusal_ = why;
  if (!why.empty()) CallLog(LOG_LEVEL::ERROR, Utf8ToAnsi("mapper cannot be reached: " + why));
}

void MapLink::MapLinkWorker() {
  // A server process that is going away can still take a connection into its backlog after
  // its break was noticed (the kernel may release the connection before the listening
  // socket). Such a connection ends before any message: the same break, not noticed again.
  pid_t offlineServer = 0;  // the server of the break noticed last
  bool heard = false;       // the connection has carried a message
  std::unique_lock lock(link_lock_);
  while (running_) {
    lock.unlock();
    SleepMs(1);
    // No server yet: retried, silently, once a server has made the pipe anew (or after a
    // while). A pipe file that refuses is one a server left as it ended. A pipe folder that
    // cannot be used is told, once.
    if (!pipe_.Connected()) {
      std::string refused;
      const bool opened = pipe_.OpenOrWait(name_, server_wait_ms_, &refused);
      lock.lock();
      NotifyFolderRefused(refused);
      if (!opened) continue;
      lock.unlock();
      heard = false;
    }
    // A whole message however long, so that every message gets exactly one reply.
    std::string message;
    if (!pipe_.ReadMessage(message)) {
      pipe_.Close();
      const bool sameBreak = !heard && pipe_.ServerPid() == offlineServer;
      offlineServer = pipe_.ServerPid();
      lock.lock();
      if (running_ && !sameBreak) NotifyOffline();
      continue;
    }
    heard = true;
    lock.lock();
    LOG_LEVEL level;
    std::string text;
    if (callback_ && !message.empty() && ParseLogLine(pipewire::MessageText(message), level, text))
      CallLog(level, text);
    bool isCommand = !commands_.empty();
    std::string reply = isCommand ? std::move(commands_.front()) : std::string(pipewire::Heartbeat);
    if (isCommand) commands_.pop_front();
    lock.unlock();
    bool sent = pipe_.WriteMessage(reply.c_str(), reply.size() + 1);
    if (!sent) pipe_.Close();
    lock.lock();
    if (!sent) {
      offlineServer = pipe_.ServerPid();
      // The server never got the command: it goes first to the next server.
      if (isCommand) commands_.push_front(std::move(reply));
      if (running_) NotifyOffline();
    }
  }
}

}  // namespace vorn
