// The bridge that carries one kind of library event to JavaScript. A library calls the
// library-side callback on its own thread; that callback stores the event in the channel's
// pending slot under the channel's lock and wakes the channel. On the event-loop thread the
// channel's delivery takes the pending data out under the same lock, releases it, and only
// then builds JavaScript values and calls the stored function, so that the function may call
// any add-on function. Wake-ups coalesce as libuv async handles do: several before the loop
// runs give one delivery, which handles everything pending.
#pragma once
#include <node_api.h>
#include <uv.h>

#include <mutex>
#include <type_traits>

namespace vorn::addon {

class EventChannel {
 public:
  // Runs on the event-loop thread inside a handle scope; takes the pending data out and
  // calls Call.
  using Delivery = void (*)(napi_env env);

  // Constant-initialised, so that every channel exists before any static initialiser runs.
  constexpr EventChannel(const char* name, std::mutex& lock, Delivery delivery)
      : name_(name), lock_(lock), delivery_(delivery) {}
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  // Event-loop thread, once: binds the wake-up handle to the loop. The handle does not keep
  // the loop alive until KeepLoopAlive(true) or a wake-up on the loop thread.
  void Init(napi_env env, uv_loop_t* loop);
  // Event-loop thread: whether the channel keeps the loop running (while its library is open).
  // Off, a wake-up already made still keeps it running until its delivery has run.
  void KeepLoopAlive(bool on);
  // Event-loop thread: replaces the stored JavaScript value (its type is not tested).
  void StoreFunction(napi_env env, napi_value function);
  // Event-loop thread: calls the stored value with one argument and the global object as
  // receiver. An exception it throws goes to the host's handling of uncaught exceptions.
  // Nothing is called before a value was stored.
  void Call(napi_env env, napi_value argument);

  // Any thread, with lock() held: wakes the channel. Does nothing once the channel is closed.
  // Made on the loop thread (a registrar's immediate call, a request), the wake-up keeps the
  // loop running until delivered; another thread cannot touch the loop's handles, so its
  // wake-ups are kept only while KeepLoopAlive is on.
  void WakeLocked();
  // Whether the library-side callback may still store (false once closed); lock() held.
  bool OpenLocked() const { return !closed_; }
  // At exit: later wake-ups do nothing, so library threads that still fire touch no handle
  // of a loop that is going away.
  void Close();

  std::mutex& lock() const { return lock_; }

 private:
  static void OnWake(uv_async_t* handle);
  // Event-loop thread, without lock(): references the handle while kept alive or a delivery waits.
  void UpdateRef();
  void SetRef(bool on);

  const char* name_;
  std::mutex& lock_;
  Delivery delivery_;
  napi_env env_ = nullptr;
  uv_async_t async_{};
  bool initialised_ = false;
  uv_thread_t loop_thread_{};
  bool keep_alive_ = false;   // event-loop thread only
  bool referenced_ = false;   // event-loop thread only
  bool closed_ = false;       // guarded by lock_
  bool waiting_ = false;      // guarded by lock_: woken, not delivered yet
  napi_ref function_ = nullptr;
  napi_async_context context_ = nullptr;
};

// Never destroyed in effect: library threads may still reach a channel while the process ends.
static_assert(std::is_trivially_destructible_v<EventChannel>);

}  // namespace vorn::addon
