// The client end of the mapping program's control pipe: answers each message of the server
// with one reply (the oldest queued command, else the heartbeat) and hands the server's log
// lines to the log callback.
#pragma once
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "ControlPipeWire.h"
#include "MessagePipe.h"
#include "VornMapLink.h"

namespace vorn {

// A server message "<level>--><text>": exactly one "-->", the level in decimal (no number
// reads as 0). false for any other message, the heartbeat among them.
bool ParseLogLine(const std::string& message, LOG_LEVEL& level, std::string& text);

class MapLink : public VornMapLink {
 public:
  // serverWaitMs: how long the worker waits for a server to make the pipe before it looks
  // again anyway.
  explicit MapLink(std::string pipeName = pipewire::PipeName, int serverWaitMs = 1000);
  // Stops a joined worker. The library's own object is never destroyed.
  ~MapLink();
  MapLink(const MapLink&) = delete;
  MapLink& operator=(const MapLink&) = delete;

  int StartMapping(const std::string& message) override;
  int EndMapping() override;
  int CB_Read(MapLogCallback callback) override;

  // Starts MapLinkWorker. A detached worker runs until the process ends; the process may
  // exit at any time, as the worker touches only this object, which is never freed.
  void Start(bool detached = false);
  // Ends and joins a worker started without detaching.
  void Stop();
  // How many connections to a server the worker has tried to make.
  unsigned long ConnectAttempts() const { return pipe_.ConnectAttempts(); }

 private:
  void MapLinkWorker();
  // With link_lock_ held: calls the log callback, if any.
  void CallLog(const LOG_LEVEL& level, const std::string& text);
  // With link_lock_ held: the "Off-line" notice of a broken pipe.
  void NotifyOffline();
  // With link_lock_ held: an ERROR line for why the pipe folder cannot be used ("" when it
  // can), once for each cause that a callback has been there to hear.
  void NotifyFolderRefused(const std::string& why);

  const std::string name_;
  const int server_wait_ms_;
  std::string folder_refusal_;  // MapLinkWorker only: the cause last told
  std::recursive_mutex link_lock_;  // held while the log callback runs, so it may re-enter
  std::deque<std::string> commands_;  // guarded by link_lock_; kept across reconnects
  MapLogCallback callback_;           // guarded by link_lock_
  MessagePipeClient pipe_;            // MapLinkWorker only (Shutdown() from Stop())
  std::atomic<bool> running_{false};
  std::thread worker_;
};

}  // namespace vorn
