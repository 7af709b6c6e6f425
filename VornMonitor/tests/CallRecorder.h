// Test helpers: bounded waits and a monitor callback that keeps every list it receives.
#pragma once
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "MonitorConfig.h"
#include "Wait.h"

namespace vorn::monitor {

using vorn::testing::WaitFor;

class CallRecorder {
 public:
  MonitorChangeCallback Callback() {
    return [this](std::vector<MonitorConfig> list) {
      std::lock_guard<std::mutex> guard(lock_);
      calls_.push_back(std::move(list));
    };
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_.size();
  }
  std::vector<MonitorConfig> Last() {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_.empty() ? std::vector<MonitorConfig>() : calls_.back();
  }
  // Waits for a call after the first `seen` ones whose list matches.
  bool WaitForCall(size_t seen, const std::function<bool(const std::vector<MonitorConfig>&)>& match) {
    return WaitFor([&] {
      std::lock_guard<std::mutex> guard(lock_);
      for (size_t i = seen; i < calls_.size(); ++i)
        if (match(calls_[i])) return true;
      return false;
    });
  }

 private:
  std::mutex lock_;
  std::vector<std::vector<MonitorConfig>> calls_;
};

}  // namespace vorn::monitor
