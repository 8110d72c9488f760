/*
 * Keeps the ids in a locked set, so a repeated Begin adds nothing and one End removes the id.
 */
#include "location/posts_under_way.h"

namespace zurt {

void PostsUnderWay::Begin(const std::vector<int64_t>& ids) {
  MutexLock lock(mu_);
  ids_.insert(ids.begin(), ids.end());
}

void PostsUnderWay::End(const std::vector<int64_t>& ids) {
  MutexLock lock(mu_);
  for (int64_t id : ids) ids_.erase(id);
}

std::vector<int64_t> PostsUnderWay::Snapshot() {
  MutexLock lock(mu_);
  return {ids_.begin(), ids_.end()};
}

}  // namespace zurt
