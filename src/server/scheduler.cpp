#include "server/scheduler.h"

#include <condition_variable>
#include <mutex>

#include "server/routines/routines.h"

namespace zurt {
namespace {

// Calls `tick`, then `onTick` when given, every `period` until stop is requested.
template <typename Tick>
void Every(std::stop_token stop, std::chrono::milliseconds period, const std::function<void()>& onTick, Tick&& tick) {
  std::mutex mu;
  std::condition_variable_any cv;
  auto next = std::chrono::steady_clock::now() + period;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu);
      if (cv.wait_until(lock, stop, next, [] { return false; }) || stop.stop_requested()) return;
    }
    tick();
    if (onTick) onTick();
    next += period;
    // After a long stall (a suspended machine) start again from now rather
    // than firing every missed tick at once.
    if (auto now = std::chrono::steady_clock::now(); next < now) next = now + period;
  }
}

// A location's remote turn: its remote run, then its digest when one is due
// (the run has just polled, so a caught-up location is seen at once).
void remoteTurn(const std::string& apikey, LocationRegistry& locations) {
  ProcesRemoteEvents(apikey, locations);
  PostDigestWhenDue(apikey, locations);
}

}  // namespace

void RemoteScheduler(std::stop_token stop, LocationRegistry& locations, RunPool& runs, std::chrono::milliseconds period,
                     const std::function<void()>& onTick) {
  Every(stop, period, onTick, [&] {
    for (const auto& [apikey, location] : locations.Snapshot()) runs.Submit(remoteTurn, apikey, locations);
  });
}

void LocalScheduler(std::stop_token stop, LocationRegistry& locations, RunPool& runs, std::chrono::milliseconds period,
                    const std::function<void()>& onTick) {
  Every(stop, period, onTick, [&] {
    for (const auto& [apikey, location] : locations.Snapshot()) {
      runs.Submit(ProcessLocalEvents, apikey, locations);
      runs.Submit(SyncSend, apikey, locations);
    }
  });
}

}  // namespace zurt
