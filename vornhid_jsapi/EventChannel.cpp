#include "EventChannel.h"

#include <napi.h>

namespace vorn::addon {

void EventChannel::Init(napi_env env, uv_loop_t* loop) {
  env_ = env;
  loop_thread_ = uv_thread_self();
  async_.data = this;
  uv_async_init(loop, &async_, &EventChannel::OnWake);
  uv_unref(reinterpret_cast<uv_handle_t*>(&async_));
  napi_value resource = nullptr, name = nullptr;
  napi_create_object(env, &resource);
  napi_create_string_utf8(env, name_, NAPI_AUTO_LENGTH, &name);
  napi_async_init(env, resource, name, &context_);
  std::lock_guard<std::mutex> guard(lock_);
  initialised_ = true;
}

void EventChannel::KeepLoopAlive(bool on) {
  keep_alive_ = on;
  UpdateRef();
}

void EventChannel::UpdateRef() {
  bool waiting = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    waiting = waiting_ && !closed_;
  }
  SetRef(keep_alive_ || waiting);
}

void EventChannel::SetRef(bool on) {
  if (!initialised_ || on == referenced_) return;
  referenced_ = on;
  auto* handle = reinterpret_cast<uv_handle_t*>(&async_);
  if (on) uv_ref(handle);
  else uv_unref(handle);
}

void EventChannel::StoreFunction(napi_env env, napi_value function) {
  if (function_) napi_delete_reference(env, function_);
  function_ = nullptr;
  napi_create_reference(env, function, 1, &function_);
}

void EventChannel::Call(napi_env env, napi_value argument) {
  napi_value function = nullptr, global = nullptr, result = nullptr;
  if (!function_ || napi_get_reference_value(env, function_, &function) != napi_ok || !function) return;
  napi_get_global(env, &global);
  napi_valuetype type = napi_undefined;
  napi_typeof(env, function, &type);
  if (type != napi_function) {
    // What the host does when something that is no function is called.
    napi_value message = nullptr, error = nullptr;
    napi_create_string_utf8(env, "the function registered for this event is not a function", NAPI_AUTO_LENGTH,
                            &message);
    napi_create_type_error(env, nullptr, message, &error);
    napi_fatal_exception(env, error);
    return;
  }
  // MakeCallback runs the microtasks and ticks the function queued, as any host callback does.
  napi_status status = napi_make_callback(env, context_, global, function, 1, &argument, &result);
  bool pending = false;
  if (status != napi_ok && napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value error = nullptr;
    napi_get_and_clear_last_exception(env, &error);
    napi_fatal_exception(env, error);
  }
}

void EventChannel::WakeLocked() {
  if (closed_ || !initialised_) return;
  waiting_ = true;
  uv_async_send(&async_);
  const uv_thread_t self = uv_thread_self();
  if (uv_thread_equal(&self, &loop_thread_)) SetRef(true);
}

void EventChannel::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  closed_ = true;
}

void EventChannel::OnWake(uv_async_t* handle) {
  auto* channel = static_cast<EventChannel*>(handle->data);
  {
    std::lock_guard<std::mutex> guard(channel->lock_);
    if (channel->closed_) return;
    channel->waiting_ = false;
  }
  napi_handle_scope scope = nullptr;
  if (channel->delivery_ && napi_open_handle_scope(channel->env_, &scope) == napi_ok) {
    try {
      channel->delivery_(channel->env_);
    } catch (const Napi::Error& e) {
      napi_fatal_exception(channel->env_, e.Value());
    } catch (...) {
      // Nothing may unwind into the loop; the next wake-up delivers again.
    }
    napi_close_handle_scope(channel->env_, scope);
  }
  // A wake-up made during the delivery keeps the handle referenced for its own run.
  channel->UpdateRef();
}

}  // namespace vorn::addon
