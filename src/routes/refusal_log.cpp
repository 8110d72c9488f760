#include "routes/refusal_log.h"

#include <algorithm>
#include <chrono>

#include "utils/foreign_text.h"
#include "utils/log_limit.h"

namespace zurt {

namespace {
// The refusals of one client for one reason: at most this much of the error log a minute.
constexpr size_t kRefusalBytesPerMinute = 16 * 1024;
}  // namespace

void ReportRefused(const std::string& address, const std::string& reason, const Error& detail,
                   std::source_location where) {
  static LogLimit* limit = new LogLimit(
      10, std::chrono::minutes(1),
      [](const std::string& why, const std::string& who, uint64_t held) {
        const auto here = std::source_location::current();
        logError(here.file_name(), std::to_string(here.line()),
                 std::to_string(held) + " solicitudes mas rechazadas por " + why + " desde " + who);
      },
      true, kRefusalBytesPerMinute);
  // Counted as the line will be written: cut like every error-log line.
  const size_t bytes = std::min(detail.message().size(), kMessageTextLimit);
  if (limit->Allow(CutForeign(reason), address, bytes)) ReportError(detail, where);
}

}  // namespace zurt
