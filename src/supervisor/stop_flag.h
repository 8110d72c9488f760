// A one-way stop flag with interruptible waits, shared by the supervisor's
// loops: WaitFor returns early (false) once Stop was called.
#pragma once

#include <chrono>
#include <condition_variable>

#include "base/mutex.h"

namespace zurt {

class StopFlag {
 public:
  void Stop() {
    {
      MutexLock lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
  }
  bool Stopped() const {
    MutexLock lock(mu_);
    return stopped_;
  }
  // Waits `d`; returns true when the full time passed, false when stopped.
  template <typename Rep, typename Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) {
    MutexLock lock(mu_);
    return !cv_.wait_for(lock, d, [this]() REQUIRES(mu_) { return stopped_; });
  }

 private:
  mutable Mutex mu_;
  std::condition_variable_any cv_;
  bool stopped_ GUARDED_BY(mu_) = false;
};

}  // namespace zurt
