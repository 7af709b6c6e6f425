// The server of the control pipe: one message to the client every 300 ms (a queued log line
// or the heartbeat), one reply back, and the replies handed to the command callback.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "ControlPipeWire.h"
#include "LogLevel.h"
#include "MessagePipe.h"

namespace vorn {

using PipeCommandCallback = std::function<void(const std::string&)>;

class ControlPipe {
 public:
  explicit ControlPipe(std::string pipeName = pipewire::PipeName);
  // Stops the thread. The process's own pipe is never destroyed.
  ~ControlPipe();
  ControlPipe(const ControlPipe&) = delete;
  ControlPipe& operator=(const ControlPipe&) = delete;

  // Starts ControlPipeThread. When the pipe cannot be created the thread calls
  // onCreateFailed (if given) with the reason and ends.
  void Start(std::function<void(const std::string&)> onCreateFailed = {});
  // Closes the pipe and joins the thread.
  void Stop();

  // Queues "<level>--><text>" (text in the ANSI code page) for the client. Any thread,
  // also the command callback; never waits for the pipe. Returns 0.
  int PostLog(const LOG_LEVEL& level, const std::string& text);
  // Replaces the command callback. It runs on ControlPipeThread with the pipe lock held,
  // with each reply other than the heartbeat, and with "Off-line" when the pipe breaks.
  // Returns 0.
  int SetCommandCallback(PipeCommandCallback callback);
  // The next message to send: the oldest queued line, else the heartbeat.
  std::string NextMessage();
  // Removes the pipe's files (its socket and its lock), as the process ends, so that clients
  // wait for the next server; the connected client stays. On ControlPipeThread only (the
  // command callback).
  void RemovePipeFile();

 private:
  void ControlPipeThread();
  // Sleeps one cycle; false when Stop() came first.
  bool SleepCycle();
  void CallCommand(const std::string& command);

  const std::string name_;
  std::function<void(const std::string&)> on_create_failed_;

  std::mutex queue_lock_;
  std::deque<std::string> queue_;  // guarded by queue_lock_, never held while calling out

  std::recursive_mutex pipe_lock_;
  PipeCommandCallback callback_;  // guarded by pipe_lock_, which is held while it runs

  MessagePipeServer server_;  // ControlPipeThread only (Shutdown() from Stop())
  std::thread thread_;

  std::mutex stop_lock_;
  std::condition_variable stop_wake_;
  bool stopping_ = false;  // guarded by stop_lock_
};

// The process's control pipe (not started until Start()).
ControlPipe& TheControlPipe();
// PostLog and SetCommandCallback of TheControlPipe().
int PostLog(const LOG_LEVEL& level, const std::string& text);
int SetCommandCallback(PipeCommandCallback callback);

}  // namespace vorn
