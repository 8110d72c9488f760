// Facts about the machine that the standard library does not give.
#pragma once

#include <ctime>
#include <string>

#include "base/error.h"

namespace zurt {

// The host name as the operating system reports it; empty if unreadable.
std::string HostName();

// Thread-safe local-time and UTC conversions (localtime_r / localtime_s).
std::tm LocalTm(std::time_t t);
std::tm UtcTm(std::time_t t);
// Offset of local time from UTC at `t`, in seconds east of UTC.
long LocalUtcOffset(std::time_t t);
// Local calendar fields to a point in time (mktime).
std::time_t LocalMakeTime(std::tm tm);

}  // namespace zurt
