// The type of DeviceLock: a recursive mutex that knows which thread holds it, so that a
// function whose caller must hold the lock can assert it in debug builds. Lockable, for
// lock_guard, unique_lock and condition_variable_any; deliberately not a std::recursive_mutex,
// so that a lock taken as one does not compile instead of bypassing the owner.
#pragma once
#include <atomic>
#include <cassert>
#include <mutex>
#include <thread>

namespace vorn {

class DeviceMutex {
 public:
  DeviceMutex() = default;
  DeviceMutex(const DeviceMutex&) = delete;
  DeviceMutex& operator=(const DeviceMutex&) = delete;

  void lock() {
    if (Reenter()) return;
    mutex_.lock();
    Enter();
  }
  bool try_lock() {
    if (Reenter()) return true;
    if (!mutex_.try_lock()) return false;
    Enter();
    return true;
  }
  void unlock() {
    assert(HeldByThisThread());
    if (--depth_ > 0) return;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }

  // Only the owner ever stores its own id, and it clears it before it lets go, so the
  // calling thread reads its own id here exactly while it holds the mutex.
  bool HeldByThisThread() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

 private:
  bool Reenter() {
    if (!HeldByThisThread()) return false;
    ++depth_;
    return true;
  }
  void Enter() {
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    depth_ = 1;
  }

  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  unsigned depth_ = 0;  // guarded by mutex_
};

}  // namespace vorn
