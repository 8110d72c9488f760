// The start-up of a process's locations, several at a time.
//
// LocationStarts runs `start` for every CIA of a list on up to `width`
// threads, taking the CIAs in list order, and hands the outcomes back in
// list order through Take(). Two CIAs with the same name (their database,
// status file and schema copies) never start at the same time: the later one
// waits for the earlier to finish. An exception that escapes `start` is
// carried to the Take() of its CIA and thrown again there.
//
// Stop() lets no further CIA begin and raises the flag that running starts
// are given, so that they give up at their next check. The destructor stops
// and waits for every thread; the outcomes nobody took (locations started
// but never registered) are dropped with it.
//
// SharedDownload (below) lets those starts fetch a document once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/config.h"
#include "location/location.h"
#include "utils/errors.h"

namespace zurt {

class LocationStarts {
 public:
  using Outcome = Result<std::shared_ptr<Location>>;
  using StartFn = std::function<Outcome(const CIA& cia, const std::atomic<bool>& stopping)>;

  LocationStarts(std::vector<CIA> cias, int width, StartFn start);
  ~LocationStarts();
  LocationStarts(const LocationStarts&) = delete;
  LocationStarts& operator=(const LocationStarts&) = delete;

  // Waits for the start of cias[index] to end and returns its outcome (once).
  // Call in list order and not after Stop().
  Outcome Take(size_t index);
  void Stop();

 private:
  struct Slot {
    bool running = false, done = false;
    std::optional<Outcome> outcome;
    std::exception_ptr thrown;
  };

  void work();
  // Whether a CIA before `index` with the same name is still starting.
  bool namesakeRunning(size_t index) const;

  const std::vector<CIA> cias_;
  const StartFn start_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  size_t next_ = 0;
  std::vector<std::thread> threads_;
};

// A download that the locations of one start-up share (the base schema
// document comes from one address for the whole process): the first caller
// fetches it, the others wait for it and get the same outcome, success or
// failure.
class SharedDownload {
 public:
  Result<std::string> Get(const std::function<Result<std::string>()>& fetch);

 private:
  std::mutex mu_;
  std::optional<Result<std::string>> outcome_;
};

}  // namespace zurt
