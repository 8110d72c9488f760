// A one-way stop flag with interruptible waits, shared by the supervisor's
// loops: WaitFor returns early (false) once Stop was called.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zurt {

class StopFlag {
 public:
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
  }
  bool Stopped() const {
    std::lock_guard<std::mutex> lock(mu_);
    return stopped_;
  }
  // Waits `d`; returns true when the full time passed, false when stopped.
  template <typename Rep, typename Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) {
    std::unique_lock<std::mutex> lock(mu_);
    return !cv_.wait_for(lock, d, [this] { return stopped_; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

}  // namespace zurt
