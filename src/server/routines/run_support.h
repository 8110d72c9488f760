// Small pieces the three routines share: the generation time of an event,
// the progress lines on standard output and a guard that runs a clean-up
// on every way out of a scope.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "utils/clock.h"

namespace zurt {

// The `time` attribute of an event ("YYYYMMDDhhmmss") read as UTC; the zero
// time when it does not read in exactly that form.
ZonedTime GeneradoFromTime(std::string_view time14);

// "[NAME] TEXT: ID\n" written to standard output in one write.
void PrintEventLine(const std::string& location, std::string_view text, long long id);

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
