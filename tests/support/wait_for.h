// Polling a condition with a time limit, for tests and benchmarks that wait
// on another process.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zurt::test {

// Polls `done` every 100 ms until it is true or `limit` has passed.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace zurt::test
