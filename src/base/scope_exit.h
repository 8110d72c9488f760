// A guard that runs a clean-up on every way out of a scope.
#pragma once

#include <utility>

namespace zurt {

// Runs `fn` when the scope ends, by return or by exception.
template <typename Fn>
class ScopeExit {
 public:
  explicit ScopeExit(Fn fn) : fn_(std::move(fn)) {}
  ~ScopeExit() { fn_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  Fn fn_;
};

}  // namespace zurt
