// A bounded wait for the state a test checks: the limit only ends a wait for what never
// comes, so it is stretched on the sanitizer builds like every limit of TimeLimit.h.
#pragma once
#include <chrono>
#include <thread>

#include "TimeLimit.h"

namespace vorn::testing {

// Polls done() every 2 ms until it holds (true) or timeoutMs, scaled, have passed (false).
template <class Done>
bool WaitFor(Done done, int timeoutMs = 10000) {
  const auto until = std::chrono::steady_clock::now() + Limit(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace vorn::testing
