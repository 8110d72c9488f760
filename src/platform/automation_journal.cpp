/*
 * Builds the journal line for one call and looks up its rehearsed answer, working on text alone
 * and keeping no state between calls.
 */
#include "platform/automation_journal.h"

#include <cstdio>
#include <ctime>

#include "base/ascii.h"
#include "base/json_markup.h"
#include "platform/system.h"

namespace zurt {
namespace {

// "2024-03-07T14:05:09-06:00", or Z at a zero offset.
std::string nowRFC3339() {
  std::time_t now = std::time(nullptr);
  std::tm tm = LocalTm(now);
  long off = LocalUtcOffset(now);
  char buf[64];
  std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is already taken, so both divisions work on a positive offset: -12600 gives 3 and 30,
  // hence "-03:30".
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof(buf), "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return out + buf;
}

}  // namespace

std::string AutomationJournalLine(const std::string& method, const std::vector<std::string>& args) {
  nlohmann::ordered_json entry;
  entry["time"] = nowRFC3339();
  entry["method"] = method;
  entry["args"] = args;
  // Indent -1 keeps the entry on one line; the default error handler would throw on invalid UTF-8.
  return EscapeJsonMarkup(entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + "\n";
}

Result<std::optional<nlohmann::json>> FindRehearsedAnswer(const std::string& answersText, const std::string& method) {
  nlohmann::json doc = nlohmann::json::parse(answersText, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Fail("no es un objeto JSON valido");
  // Keys differing only in case can coexist; the first in sorted order wins, "DOCMD" before
  // "doCmd".
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (EqualFold(it.key(), method)) return std::optional<nlohmann::json>(it.value());
  }
  return std::optional<nlohmann::json>();
}

}  // namespace zurt
