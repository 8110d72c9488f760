// The error-log line of a refused request, limited per client and reason.
//
// A client that sends bad requests as fast as it can must not fill the
// disk: for one client address and one reason (the answer's "msg") at most
// 10 lines and 16 KiB a minute reach the error log (a line counts as
// logError writes it, cut at kMessageTextLimit); the rest are counted, and once a
// minute one line "N solicitudes mas rechazadas por REASON desde ADDRESS"
// stands for them (utils/log_limit.h).
#pragma once

#include <source_location>
#include <string>

#include "utils/errors.h"

namespace zurt {

// Writes `detail` to the error log with the caller's position, unless this
// address has used up its lines for `reason` in the current minute.
void ReportRefused(const std::string& address, const std::string& reason, const Error& detail,
                   std::source_location where = std::source_location::current());

}  // namespace zurt
