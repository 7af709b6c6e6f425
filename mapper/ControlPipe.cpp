#include "ControlPipe.h"

#include <chrono>
#include <utility>

namespace vorn {

ControlPipe::ControlPipe(std::string pipeName) : name_(std::move(pipeName)) {}

ControlPipe::~ControlPipe() { Stop(); }

void ControlPipe::Start(std::function<void(const std::string&)> onCreateFailed) {
  if (thread_.joinable()) return;
  on_create_failed_ = std::move(onCreateFailed);
  thread_ = std::thread(&ControlPipe::ControlPipeThread, this);
}

void ControlPipe::Stop() {
  {
    std::lock_guard lock(stop_lock_);
    stopping_ = true;
  }
  stop_wake_.notify_all();
  server_.Shutdown();
  if (thread_.joinable()) thread_.join();
}

int ControlPipe::PostLog(const LOG_LEVEL& level, const std::string& text) {
  std::string line = pipewire::FormatLogLine(level, text);
  std::lock_guard lock(queue_lock_);
  queue_.push_back(std::move(line));
  return 0;
}

int ControlPipe::SetCommandCallback(PipeCommandCallback callback) {
  std::lock_guard lock(pipe_lock_);
  callback_ = std::move(callback);
  return 0;
}

std::string ControlPipe::NextMessage() {
  std::lock_guard lock(queue_lock_);
  if (queue_.empty()) return pipewire::Heartbeat;
  std::string line = std::move(queue_.front());
  queue_.pop_front();
  return line;
}

void ControlPipe::RemovePipeFile() { server_.RemoveName(); }

bool ControlPipe::SleepCycle() {
  std::unique_lock lock(stop_lock_);
  return !stop_wake_.wait_for(lock, std::chrono::milliseconds(pipewire::CycleMs), [this] { return stopping_; });
}

// pipe_lock_ held by the caller.
void ControlPipe::CallCommand(const std::string& command) {
  if (!callback_) return;
  // A copy, so that a callback that installs another one does not destroy itself.
  PipeCommandCallback callback = callback_;
  callback(command);
}

void ControlPipe::ControlPipeThread() {
  if (!server_.Create(name_)) {
    if (on_create_failed_) on_create_failed_(server_.LastError());
    return;
  }
  std::unique_lock lock(pipe_lock_);
  for (;;) {
    lock.unlock();
    if (!SleepCycle()) break;
    // No client connected yet counts as a broken pipe: the first message is due 300 ms
    // after the pipe exists, and a client must be waiting for it by then.
    std::string message = NextMessage();
    std::string reply;
    bool ok = server_.WriteMessage(message.c_str(), message.size() + 1) &&
              server_.ReadMessage(reply, pipewire::ServerReadBytes);
    lock.lock();
    if (ok) {
      std::string text = pipewire::MessageText(reply);
      if (!reply.empty() && text != pipewire::Heartbeat) CallCommand(text);
      continue;
    }
    server_.Disconnect();
    CallCommand(pipewire::OfflineNotice);
    lock.unlock();
    bool connected = server_.WaitForClient();
    lock.lock();
    if (!connected) break;
  }
  if (lock.owns_lock()) lock.unlock();
  server_.Close();
}

ControlPipe& TheControlPipe() {
  static ControlPipe* const pipe = new ControlPipe();  // never destroyed: threads may post until _exit
  return *pipe;
}

int PostLog(const LOG_LEVEL& level, const std::string& text) { return TheControlPipe().PostLog(level, text); }

int SetCommandCallback(PipeCommandCallback callback) {
  return TheControlPipe().SetCommandCallback(std::move(callback));
}

}  // namespace vorn
