#include "utils/errors.h"

#include <chrono>
#include <string>

#include "utils/foreign_text.h"
#include "utils/log_limit.h"

namespace zurt {
namespace {

// The same error met again and again at one place (an event that fails at
// every retry, a client that repeats one bad request) writes at most ten
// lines and 16 KiB a minute, then one line a minute that counts the rest.
constexpr size_t kRepeatBytesPerMinute = 16 * 1024;

LogLimit& repeats() {
  static LogLimit* limit = new LogLimit(
      10, std::chrono::minutes(1),
      [](const std::string& msg, const std::string& where, uint64_t held) {
        const size_t colon = where.rfind(':');
        logError(where.substr(0, colon), where.substr(colon + 1),
                 "se omitieron " + std::to_string(held) +
                     " repeticiones de este error en el ultimo minuto: " + CutForeign(msg));
      },
      true, kRepeatBytesPerMinute);
  return *limit;
}

}  // namespace

void ReportError(const Error& err, std::source_location where) {
  const std::string line = std::to_string(where.line());
  // Cut before it is remembered as a kind of line, not only when written.
  const std::string msg = CutForeign(err.message(), kMessageTextLimit);
  if (!repeats().Allow(msg, std::string(where.file_name()) + ":" + line, msg.size())) return;
  logError(where.file_name(), line, msg);
}

// Passes `where` on, since ReportError's default would log this file's position.
Error CtlError(const Error& err, std::source_location where) {
  ReportError(err, where);
  return err;
}

}  // namespace zurt
