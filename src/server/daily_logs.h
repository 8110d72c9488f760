// The engine's daily loop: prune the old log files at start and again at
// every local midnight.
//
// The next midnight comes from the calendar, not from adding 24 hours: the
// local date of `now` plus one day at 00:00:00, resolved by the zone's own
// rules. So a day of 23 or 25 hours (a daylight-saving change) still ends
// at midnight, and where a change skips midnight itself the pruning runs at
// the first moment of the new day.
#pragma once

#include <stop_token>

#include "utils/clock.h"

namespace zurt {

Clock::time_point NextLocalMidnight(Clock::time_point now);

// DebugLogs, then sleep until the next local midnight; again, until `stop`.
void DailyLoop(std::stop_token stop);

}  // namespace zurt
