/*
 * Keeps the newest request time per API key, under one mutex.
 */
#include "contact_book.h"

namespace zurt::cloud {

void ContactBook::Touch(const std::string& apikey, Clock::time_point when) {
  MutexLock lock(mu_);
  auto& last = last_[apikey];
  // Times may come in out of order, so an older one is ignored.
  if (when > last) last = when;
}

std::optional<Clock::time_point> ContactBook::Last(const std::string& apikey) const {
  MutexLock lock(mu_);
  auto it = last_.find(apikey);
  if (it == last_.end()) return std::nullopt;
  return it->second;
}

}  // namespace zurt::cloud
