// A reusable barrier on a mutex and a condition variable, for tests whose
// threads meet again and again. Like std::barrier, the last thread to
// arrive in a phase runs the completion (before any thread of that phase
// goes on) and the next phase starts at once; unlike it, waiting does not
// go through the library's atomic wait, which can miss its wake-up in the
// mingw-w64 build (a test then hangs under Wine).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>

namespace zurt::test {

class Barrier {
 public:
  explicit Barrier(std::ptrdiff_t count, std::function<void()> completion = {})
      : count_(count), completion_(std::move(completion)) {}

  void arrive_and_wait() {
    std::unique_lock<std::mutex> lock(mu_);
    const unsigned long phase = phase_;
    if (++arrived_ < count_) {
      next_.wait(lock, [&] { return phase_ != phase; });
      return;
    }
    if (completion_) completion_();  // under the lock: every other thread of the phase is waiting
    arrived_ = 0;
    ++phase_;
    next_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable next_;
  const std::ptrdiff_t count_;
  std::function<void()> completion_;
  std::ptrdiff_t arrived_ = 0;
  unsigned long phase_ = 0;
};

}  // namespace zurt::test
