// This branch's own events whose post to the cloud is under way: sent, or
// maybe stored by the cloud, and their answer (the cloud's id, with the
// queue's sent mark) not yet committed. While an event is under way its
// place in the cloud's order is unknown, so a remote event on the same rows
// waits (location/convergence.h) instead of guessing.
//
// The engine is the only sender, so this lives in its memory: the sending
// run calls Begin before a post and End once its sent mark has committed or
// the cloud has refused it outright. A post whose outcome is unknown (the
// link broke, the answer was lost) stays under way until a later post of
// the same event ends it. At start-up the events the last engine may have
// left in flight are declared with Begin.
//
// A remote run takes its Snapshot before it reads the own events: an event
// not under way then is either sent and committed (the read sees its mark),
// or posted after the remote event was fetched, and so ordered after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "base/mutex.h"

namespace zurt {

// The most own events one post to the cloud carries, and so the most a
// stopped engine can have left in flight.
constexpr size_t kMostEventsPerPost = 500;

class PostsUnderWay {
 public:
  void Begin(const std::vector<int64_t>& ids);
  void End(const std::vector<int64_t>& ids);
  // The queue ids under way now, in ascending order.
  std::vector<int64_t> Snapshot();

 private:
  Mutex mu_;
  std::set<int64_t> ids_ GUARDED_BY(mu_);
};

}  // namespace zurt
