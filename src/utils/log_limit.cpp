/*
 * Allow judges a line under one lock, gathers the summaries that have come due into a local list,
 * and hands them to the summary writer only after the lock is released. Flush does the same with
 * no line to judge; the helper thread calls it about once a second.
 */
#include "utils/log_limit.h"

#include <thread>
#include <vector>

namespace zurt {

LogLimit::LogLimit(int perWindow, Clock::duration window, Summary summary, bool ownFlush, size_t bytesPerWindow)
    : perWindow_(perWindow),
      window_(window),
      summary_(std::move(summary)),
      ownFlush_(ownFlush),
      bytesPerWindow_(bytesPerWindow) {}

bool LogLimit::Allow(const std::string& what, const std::string& who, Clock::time_point now) {
  return Allow(what, who, size_t{0}, now);
}

bool LogLimit::Allow(const std::string& what, const std::string& who, size_t bytes, Clock::time_point now) {
  Due due;
  bool allowed = false;
  bool startHelperNow = false;
  {
    MutexLock lock(mu_);
    // A sweep at most once a second keeps Allow cheap under a flood.
    if (now - lastSweep_ >= std::chrono::seconds(1)) {
      due = closeWindows(now);
      lastSweep_ = now;
    }
    Kind kind{what, who};
    auto it = kinds_.find(kind);
    if (it == kinds_.end()) {
      // Only a kind not yet tracked is folded when the table is full. The `what` stays, so the
      // table can still grow by one "varios" entry per distinct `what`.
      if (kinds_.size() >= kMaxKinds) kind.second = "varios";
      it = kinds_.try_emplace(std::move(kind), Window{now}).first;
    }
    Window& w = it->second;
    // The sweep may have run up to a second ago, so this kind's window can have passed since and
    // is closed here.
    if (now - w.start >= window_) {
      if (w.held > 0) due.emplace_back(it->first, w.held);
      w = Window{now};
    }
    // Testing `bytes` first keeps the subtraction from wrapping below zero. With a budget of 100
    // and 70 written, 30 more bytes pass and 31 do not.
    const bool withinBytes = bytesPerWindow_ == 0 || (bytes <= bytesPerWindow_ && w.bytes <= bytesPerWindow_ - bytes);
    if (w.written < perWindow_ && withinBytes) {
      ++w.written;
      w.bytes += bytes;
      allowed = true;
    } else {
      ++w.held;
      startHelperNow = ownFlush_ && !helperStarted_;
      // Set under the lock, so two threads holding back lines at once cannot both start a helper.
      helperStarted_ = true;
    }
  }
  writeSummaries(due);
  if (startHelperNow) startHelper();
  return allowed;
}

void LogLimit::Flush(Clock::time_point now) {
  Due due;
  {
    MutexLock lock(mu_);
    due = closeWindows(now);
  }
  writeSummaries(due);
}

LogLimit::Due LogLimit::closeWindows(Clock::time_point now) {
  Due due;
  for (auto it = kinds_.begin(); it != kinds_.end();) {
    Window& w = it->second;
    if (now - w.start < window_) {
      ++it;
      continue;
    }
    if (w.held > 0) due.emplace_back(it->first, w.held);
    it = kinds_.erase(it);  // its next line opens a new window
  }
  return due;
}

void LogLimit::writeSummaries(const Due& due) const {
  for (const auto& [kind, held] : due) summary_(kind.first, kind.second, held);
}

void LogLimit::startHelper() {
  std::thread([this] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      Flush();
    }
  }).detach();
}

}  // namespace zurt
