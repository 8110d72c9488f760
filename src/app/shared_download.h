// A download that the locations of one start-up share: the base schema
// document comes from one address for the whole process, so the first
// location to ask fetches it and the others get the same outcome, success or
// failure (each location still reports a failure and falls back on its own
// saved copy). A failure is kept only until ForgetFailure: a location that
// is tried again ten seconds later asks the server again, which may be back.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/mutex.h"
#include "utils/errors.h"

namespace zurt {

class SharedDownload {
 public:
  Result<std::string> Get(const std::function<Result<std::string>()>& fetch) {
    MutexLock lock(mu_);
    if (!outcome_) outcome_ = fetch();
    return *outcome_;
  }

  void ForgetFailure() {
    MutexLock lock(mu_);
    if (outcome_ && !outcome_->ok()) outcome_.reset();
  }

 private:
  Mutex mu_;
  std::optional<Result<std::string>> outcome_ GUARDED_BY(mu_);
};

}  // namespace zurt
