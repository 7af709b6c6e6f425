#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>

#include "DeviceMutex.h"
#include "TimeLimit.h"

namespace vorn::testing {
namespace {

// A lock taken as a std::recursive_mutex would not know its owner.
static_assert(!std::is_constructible_v<std::lock_guard<std::recursive_mutex>, DeviceMutex&>);

// Whether another thread can take the mutex now (and gives it back at once).
bool FreeForAnotherThread(DeviceMutex& m) {
  bool got = false;
  std::thread([&] {
    got = m.try_lock();
    if (got) m.unlock();
  }).join();
  return got;
}

TEST(DeviceMutexTest, HeldUntilTheOutermostUnlock) {
  DeviceMutex m;
  EXPECT_FALSE(m.HeldByThisThread());
  m.lock();
  ASSERT_TRUE(m.try_lock());  // re-entered, as a recursive mutex is
  m.lock();
  m.unlock();
  m.unlock();
  EXPECT_TRUE(m.HeldByThisThread());
  EXPECT_FALSE(FreeForAnotherThread(m));
  m.unlock();
  EXPECT_FALSE(m.HeldByThisThread());
  EXPECT_TRUE(FreeForAnotherThread(m));
}

TEST(DeviceMutexTest, HeldOnlyByTheThreadThatLockedIt) {
  DeviceMutex m;
  std::unique_lock<DeviceMutex> lk(m);
  bool elsewhere = true;
  std::thread([&] { elsewhere = m.HeldByThisThread(); }).join();
  EXPECT_FALSE(elsewhere);
  lk.unlock();
  std::thread([&] {
    std::lock_guard<DeviceMutex> guard(m);
    elsewhere = m.HeldByThisThread();
  }).join();
  EXPECT_TRUE(elsewhere);
  EXPECT_FALSE(m.HeldByThisThread());
}

TEST(DeviceMutexTest, AConditionWaitLetsGoAndTakesItBack) {
  DeviceMutex m;
  std::condition_variable_any changed;
  bool other_held = false;  // guarded by m
  std::unique_lock<DeviceMutex> lk(m);
  // Gets the mutex only while the wait below has let go of it.
  std::thread other([&] {
    std::lock_guard<DeviceMutex> guard(m);
    other_held = m.HeldByThisThread();
    changed.notify_all();
  });
  const bool woken = changed.wait_for(lk, Limit(5000), [&] { return other_held; });
  EXPECT_TRUE(m.HeldByThisThread());
  lk.unlock();
  other.join();
  EXPECT_TRUE(woken);
}

}  // namespace
}  // namespace vorn::testing
