// A counter whose count is guarded by its mutex.
#pragma once

#include "base/mutex.h"

namespace fixture {

class Counter {
 public:
  void Add();
  int Report() const;
  void AddLocked() REQUIRES(mu_);

 private:
  mutable zurt::Mutex mu_;
  int count_ GUARDED_BY(mu_) = 0;
};

void Tally(Counter& c);

}  // namespace fixture
