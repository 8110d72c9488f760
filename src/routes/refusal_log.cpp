#include "routes/refusal_log.h"

#include <chrono>

#include "utils/log_limit.h"

namespace zurt {

void ReportRefused(const std::string& address, const std::string& reason, const Error& detail,
                   std::source_location where) {
  static LogLimit* limit = new LogLimit(10, std::chrono::minutes(1),
                                        [](const std::string& why, const std::string& who, uint64_t held) {
                                          const auto here = std::source_location::current();
                                          logError(here.file_name(), std::to_string(here.line()),
                                                   std::to_string(held) + " solicitudes mas rechazadas por " + why +
                                                       " desde " + who);
                                        });
  if (limit->Allow(reason, address)) ReportError(detail, where);
}

}  // namespace zurt
