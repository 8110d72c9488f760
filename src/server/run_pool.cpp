/*
 * Submit and the workers share a queue and a set of pairs, both under mu_: a pair enters the two
 * together, but leaves the set only once its run has ended.
 */
#include "server/run_pool.h"

#include <algorithm>

namespace zurt {

RunPool::RunPool(int workers) {
  // A count of 0 or less still gives one thread.
  const int n = std::max(workers, 1);
  workers_.reserve(n);
  for (int i = 0; i < n; ++i) workers_.emplace_back([this](std::stop_token stop) { Work(stop); });
}

RunPool::~RunPool() {
  for (auto& w : workers_) w.request_stop();
  ready_.notify_all();
  workers_.clear();  // joins, after the runs under way
}

bool RunPool::Submit(Routine routine, const std::string& apikey, LocationRegistry& locations) {
  {
    MutexLock lock(mu_);
    if (!pending_.emplace(routine, apikey).second) return false;
    queue_.push_back(Run{routine, apikey, &locations});
  }
  ready_.notify_one();
  return true;
}

void RunPool::Work(std::stop_token stop) {
  for (;;) {
    Run run;
    {
      MutexLock lock(mu_);
      if (!ready_.wait(lock, stop, [&]() REQUIRES(mu_) { return !queue_.empty(); })) return;
      run = std::move(queue_.front());
      queue_.pop_front();
    }
    // The routines guard themselves (RecoverError); this guards the worker.
    RecoverError([&] { run.routine(run.apikey, *run.locations); });
    // Erasing at the pop instead would let Submit queue the pair again and two workers run it at
    // once.
    MutexLock lock(mu_);
    pending_.erase({run.routine, run.apikey});
  }
}

}  // namespace zurt
