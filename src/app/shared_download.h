// A download that the locations of one start-up share: the base schema
// document comes from one address for the whole process, so the first
// location to ask fetches it and the others get the same outcome, success or
// failure (each location still reports a failure and falls back on its own
// saved copy). A failure is kept only until ForgetFailure: a location that
// is tried again ten seconds later asks the server again, which may be back.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "utils/errors.h"

namespace zurt {

class SharedDownload {
 public:
  Result<std::string> Get(const std::function<Result<std::string>()>& fetch) {
    std::lock_guard lock(mu_);
    if (!outcome_) outcome_ = fetch();
    return *outcome_;
  }

  void ForgetFailure() {
    std::lock_guard lock(mu_);
    if (outcome_ && !outcome_->ok()) outcome_.reset();
  }

 private:
  std::mutex mu_;
  std::optional<Result<std::string>> outcome_;
};

}  // namespace zurt
