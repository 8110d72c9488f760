/*
 * Add takes the mutex, then leaves the increment to AddLocked, which expects it held.
 */
#include "counter/counter.h"

namespace fixture {

void Counter::Add() {
  zurt::MutexLock lock(mu_);
  AddLocked();
}

void Counter::AddLocked() { ++count_; }

}  // namespace fixture
