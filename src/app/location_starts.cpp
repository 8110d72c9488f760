/*
 * Worker threads claim list positions through next_ and leave each result in the slot of the same
 * index, where Take picks it up. One mutex guards slots and next_, and one condition variable
 * serves both workers and takers; the start function itself runs unlocked.
 */
#include "app/location_starts.h"

#include <algorithm>

#include "base/ascii.h"

namespace zurt {

LocationStarts::LocationStarts(std::vector<CIA> cias, int width, StartFn start)
    : cias_(std::move(cias)), start_(std::move(start)), slots_(cias_.size()) {
  // A width of 0 or less counts as 1; width 4 with 2 CIAs makes 2 threads.
  const size_t threads = std::min(cias_.size(), static_cast<size_t>(std::max(width, 1)));
  for (size_t t = 0; t < threads; ++t) threads_.emplace_back([this] { work(); });
}

LocationStarts::~LocationStarts() {
  Stop();
  for (std::thread& t : threads_) t.join();
}

void LocationStarts::Stop() {
  std::lock_guard lock(mu_);
  // Set under the mutex so that a worker between testing its condition and sleeping cannot miss
  // the wake-up.
  stopping_ = true;
  changed_.notify_all();
}

LocationStarts::Outcome LocationStarts::Take(size_t index) {
  std::unique_lock lock(mu_);
  // A slot that Stop() kept from starting never becomes done, so waiting for it would not end.
  changed_.wait(lock, [&] { return slots_[index].done; });
  Slot& slot = slots_[index];
  if (slot.thrown) std::rethrow_exception(std::exchange(slot.thrown, nullptr));
  Outcome outcome = std::move(*slot.outcome);
  slot.outcome.reset();
  return outcome;
}

bool LocationStarts::namesakeRunning(size_t index) const {
  for (size_t i = 0; i < index; ++i)
    if (slots_[i].running && EqualFold(cias_[i].Name, cias_[index].Name)) return true;
  return false;
}

void LocationStarts::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    // Only the head of the list is considered: with names A, a, B, B also waits until the first A
    // ends.
    changed_.wait(lock, [&] { return stopping_ || next_ >= cias_.size() || !namesakeRunning(next_); });
    if (stopping_ || next_ >= cias_.size()) return;
    const size_t index = next_++;
    slots_[index].running = true;
    lock.unlock();

    std::optional<Outcome> outcome;
    std::exception_ptr thrown;
    try {
      outcome = start_(cias_[index], stopping_);
    } catch (...) {
      thrown = std::current_exception();
    }

    lock.lock();
    Slot& slot = slots_[index];
    slot.running = false;
    slot.done = true;
    slot.outcome = std::move(outcome);
    slot.thrown = thrown;
    changed_.notify_all();
  }
}

Result<std::string> SharedDownload::Get(const std::function<Result<std::string>()>& fetch) {
  std::lock_guard lock(mu_);
  // The lock is held during the fetch, which makes other callers wait; if it throws, nothing is
  // stored and the next caller fetches again.
  if (!outcome_) outcome_ = fetch();
  return *outcome_;
}

}  // namespace zurt
