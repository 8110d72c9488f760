// The system-independent half of termination notification: the list of
// handlers, the waiters, and delivery of one signal to both. Each system's
// file (signals_posix.cpp, signals_windows.cpp) only arranges for Deliver to
// be called on a thread of its own when a signal arrives. Internal to
// src/platform.
#pragma once

#include <condition_variable>
#include <functional>
#include <vector>

#include "base/mutex.h"

namespace zurt {

class TerminationDispatch {
 public:
  void Add(std::function<void(int)> handler) {
    MutexLock lock(mu_);
    handlers_.push_back(std::move(handler));
  }

  // In front of the handlers added so far.
  void AddFirst(std::function<void(int)> handler) {
    MutexLock lock(mu_);
    handlers_.insert(handlers_.begin(), std::move(handler));
  }

  // Wakes the waiters, then runs every handler in the order added.
  void Deliver(int signal) {
    std::vector<std::function<void(int)>> copy;
    {
      MutexLock lock(mu_);
      last_ = signal;
      ++count_;
      copy = handlers_;
    }
    cv_.notify_all();
    for (auto& h : copy) {
      try {
        h(signal);
      } catch (...) {
      }
    }
  }

  // Blocks until the next Deliver; returns its signal.
  int Wait() {
    MutexLock lock(mu_);
    const long seen = count_;
    cv_.wait(lock, [&]() REQUIRES(mu_) { return count_ != seen; });
    return last_;
  }

 private:
  Mutex mu_;
  std::condition_variable_any cv_;
  std::vector<std::function<void(int)>> handlers_ GUARDED_BY(mu_);
  int last_ GUARDED_BY(mu_) = 0;
  long count_ GUARDED_BY(mu_) = 0;
};

}  // namespace zurt
