// A count of the local run's MySQL steps, moved when a step begins and
// again when it has ended (committed or not): odd while one is in flight.
// Every own event reaches the mirror (and `eventos_propios`) through such
// a step, so a remote run that found no own event at all can tell from the
// count alone that no step has changed that since (see the remote routine).
#pragma once

#include <atomic>
#include <cstdint>

namespace zurt {

class LocalSteps {
 public:
  void Begin() { count_.fetch_add(1, std::memory_order_acq_rel); }
  void End() { count_.fetch_add(1, std::memory_order_acq_rel); }
  uint64_t Count() const { return count_.load(std::memory_order_acquire); }
  static bool InFlight(uint64_t count) { return count % 2 == 1; }

 private:
  std::atomic<uint64_t> count_{0};
};

}  // namespace zurt
