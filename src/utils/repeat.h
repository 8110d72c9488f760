// A step repeated at a fixed pause until a stop is requested: the first
// call comes one pause after the start, and a stop request ends the pause
// at once.
//
//   std::jthread t([](std::stop_token stop) { RepeatUntilStopped(stop, 2s, [] { ... }); });
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>

namespace zurt {

inline void RepeatUntilStopped(std::stop_token stop, std::chrono::milliseconds pause,
                               const std::function<void()>& step) {
  std::mutex mu;
  std::condition_variable_any cv;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu);
      if (cv.wait_for(lock, stop, pause, [] { return false; }) || stop.stop_requested()) return;
    }
    step();
  }
}

}  // namespace zurt
