// A limit on how often one kind of line may reach the error log.
//
// A flood of bad requests, or an event that fails at every retry, would
// otherwise write the same few lines without end: one client was seen
// growing the error log by 16 MB a minute. A `LogLimit` lets through at
// most `perWindow` lines of each kind (a pair of texts: a reason and who or
// where it comes from) in each window of time, counts the lines it holds
// back, and when a window with held-back lines has passed hands their
// number to its summary writer, which writes one line for them all. Under a
// steady flood a kind thus writes perWindow lines and one summary a window.
// With a byte budget (`bytesPerWindow`), a kind's lines of one window also
// hold at most that many bytes together: a line that would pass it is held
// back like one past the count, so a few huge lines cannot fill the disk
// that many small ones could not.
//
//   static LogLimit limit(10, std::chrono::minutes(1), [](auto& what, auto& who, uint64_t held) {
//     logError(...);  // "N solicitudes mas rechazadas por WHAT desde WHO"
//   });
//   if (limit.Allow(reason, address)) ReportError(...);
//
// Summaries of windows that have passed are written by the next Allow of
// any kind and, unless `ownFlush` is false, within a second or two by a
// helper thread that the first held-back line starts, so the last summary
// of a flood that stopped is not lost. Such a LogLimit must live as long as
// the process (the helper uses it): a function-local static that is never
// destroyed. Safe for concurrent use; the summary writer runs without the
// lock held and must not call Allow of the same limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "base/mutex.h"

namespace zurt {

class LogLimit {
 public:
  using Clock = std::chrono::steady_clock;
  using Summary = std::function<void(const std::string& what, const std::string& who, uint64_t held)>;

  // bytesPerWindow 0: lines are counted only.
  LogLimit(int perWindow, Clock::duration window, Summary summary, bool ownFlush = true, size_t bytesPerWindow = 0);

  // Whether a line of this kind may be written now; false counts it as held back.
  bool Allow(const std::string& what, const std::string& who, Clock::time_point now = Clock::now());
  // The same for a line of `bytes` bytes, counted against the byte budget.
  bool Allow(const std::string& what, const std::string& who, size_t bytes, Clock::time_point now = Clock::now());

  // Writes the summaries of the windows that have passed by `now`; a kind
  // whose window has passed is forgotten, and its next line opens a new one.
  void Flush(Clock::time_point now = Clock::now());

  // Kinds being tracked at most; past this, new kinds are counted as one
  // kind whose `who` is "varios" (a flood from ever new addresses cannot
  // grow the table without bound).
  static constexpr size_t kMaxKinds = 4096;

 private:
  struct Window {
    Clock::time_point start;
    int written = 0;
    size_t bytes = 0;  // of the lines written
    uint64_t held = 0;
  };
  using Kind = std::pair<std::string, std::string>;
  using Due = std::vector<std::pair<Kind, uint64_t>>;

  // Closes the windows that have passed; returns the summaries they owe.
  Due closeWindows(Clock::time_point now) REQUIRES(mu_);
  void writeSummaries(const Due& due) const EXCLUDES(mu_);
  void startHelper();

  const int perWindow_;
  const Clock::duration window_;
  const Summary summary_;
  const bool ownFlush_;
  const size_t bytesPerWindow_;
  Mutex mu_;
  std::map<Kind, Window> kinds_ GUARDED_BY(mu_);
  Clock::time_point lastSweep_ GUARDED_BY(mu_){};
  bool helperStarted_ GUARDED_BY(mu_) = false;
};

}  // namespace zurt
