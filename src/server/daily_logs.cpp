#include "server/daily_logs.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <mutex>

#include "platform/system.h"
#include "utils/log.h"

namespace zurt {

Clock::time_point NextLocalMidnight(Clock::time_point now) {
  std::time_t secs = Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now));
  std::tm day = LocalTm(secs);
  day.tm_mday += 1;  // normalised by the conversion, month and year ends included
  day.tm_hour = day.tm_min = day.tm_sec = 0;
  day.tm_isdst = -1;  // let the zone's rules say whether that moment is summer time
  return Clock::from_time_t(LocalMakeTime(day));
}

void DailyLoop(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  while (!stop.stop_requested()) {
    DebugLogs();
    const Clock::time_point midnight = NextLocalMidnight(Clock::now());
    std::unique_lock<std::mutex> lock(mu);
    // The wall clock is what matters here: wake at midnight as the clock
    // shows it, in slices so that a clock change cannot leave us asleep.
    while (!stop.stop_requested() && Clock::now() < midnight) {
      auto slice = std::min<Clock::duration>(midnight - Clock::now(), std::chrono::minutes(1));
      cv.wait_for(lock, stop, slice, [] { return false; });
    }
  }
}

}  // namespace zurt
