// A single-use countdown latch on a mutex and a condition variable, for
// tests that start threads together. std::latch waits through the
// library's atomic wait, which can miss its wake-up in the mingw-w64 build
// (a test then hangs under Wine); this one cannot.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace zurt::test {

class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}

  void count_down() {
    std::lock_guard<std::mutex> lock(mu_);
    if (count_ > 0 && --count_ == 0) reached_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mu_);
    reached_.wait(lock, [&] { return count_ == 0; });
  }
  void arrive_and_wait() {
    count_down();
    wait();
  }

 private:
  std::mutex mu_;
  std::condition_variable reached_;
  std::ptrdiff_t count_;
};

}  // namespace zurt::test
