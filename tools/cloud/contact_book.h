// When each branch last made a request of any kind, kept in memory: the
// dashboard tells a branch that went quiet from one that is only idle by
// this time, since an idle branch still polls every few seconds. Safe to
// use from every request thread.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/mutex.h"
#include "utils/clock.h"

namespace zurt::cloud {

class ContactBook {
 public:
  // Records a request from the branch with this API key at `when`.
  void Touch(const std::string& apikey, Clock::time_point when);
  // The latest recorded request of that branch; nullopt when none since the service started.
  std::optional<Clock::time_point> Last(const std::string& apikey) const;

 private:
  mutable Mutex mu_;
  std::map<std::string, Clock::time_point> last_ GUARDED_BY(mu_);
};

}  // namespace zurt::cloud
