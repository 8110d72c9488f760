// The worker threads that carry out the engine's routine runs.
//
// The schedulers hand runs over at each tick and never wait. A fixed number
// of workers takes them in the order given, so hundreds of locations never
// mean hundreds of threads. A run of a routine for a location that is still
// queued or running is not queued again: the queue holds at most one run per
// routine and location, and a slow run delays only the next run of its own
// routine, to the first tick after it ends (the routine's busy flag guards
// the same rule inside the run).
//
// The engine gives its pools as many workers in all as its MySQL connection
// budget: a run holds at most one connection at a time, so no run waits for
// another's connection.
// Destroying the pool drops the runs still queued and waits for those under
// way; the registry given with the runs must outlive it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "location/location_registry.h"

namespace zurt {

class RunPool {
 public:
  using Routine = void (*)(const std::string& apikey, LocationRegistry& locations);

  explicit RunPool(int workers);
  ~RunPool();
  RunPool(const RunPool&) = delete;
  RunPool& operator=(const RunPool&) = delete;

  // Queues `routine(apikey, locations)`; false when a run of it for that key
  // is already queued or running.
  bool Submit(Routine routine, const std::string& apikey, LocationRegistry& locations);

  size_t Workers() const { return workers_.size(); }

 private:
  struct Run {
    Routine routine = nullptr;
    std::string apikey;
    LocationRegistry* locations = nullptr;
  };
  void Work(std::stop_token stop);

  Mutex mu_;
  std::condition_variable_any ready_;
  std::deque<Run> queue_ GUARDED_BY(mu_);
  std::set<std::pair<Routine, std::string>> pending_ GUARDED_BY(mu_);  // queued or running
  std::vector<std::jthread> workers_;
};

}  // namespace zurt
