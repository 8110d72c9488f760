#include "server/routines/run_support.h"

#include <chrono>

#include "qelvan/qelvan.h"
#include "store/status.h"
#include "utils/foreign_text.h"

namespace zurt {

ZonedTime GeneradoFromTime(std::string_view t) {
  using namespace std::chrono;
  if (t.size() != 14) return ZonedTime::Zero();
  int y = Digits(t, 0, 4), mo = Digits(t, 4, 2), d = Digits(t, 6, 2);
  int h = Digits(t, 8, 2), mi = Digits(t, 10, 2), s = Digits(t, 12, 2);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0) return ZonedTime::Zero();
  year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return ZonedTime::Zero();
  // The clock counts nanoseconds from 1970 in 64 bits: about 1678 to 2261.
  if (y < 1678 || y > 2261) return ZonedTime::Zero();
  auto point = sys_days(date) + hours(h) + minutes(mi) + seconds(s);
  return ZonedTime::Utc(time_point_cast<Clock::duration>(point));
}

std::string EventLine(const std::string& location, std::string_view text, long long id) {
  std::string line = "[" + location + "] ";
  line += text;
  line += ": " + std::to_string(id) + "\n";
  return line;
}

Error RunHooks(const Location& loc, const EventPluginArgs& args, bool post, bool erp) {
  for (const auto& plugin : loc.EventPlugins) {
    Result<std::string> r = post ? plugin->PostEventoMySql(args) : plugin->PreEventoMySql(args);
    if (!r.ok()) return Fail((post ? "PostEventoMySql: " : "PreEventoMySql: ") + r.error().message());
    if (!erp) continue;
    r = post ? plugin->PostEventoActivex(args) : plugin->PreEventoActivex(args);
    if (!r.ok()) return Fail((post ? "PostEventoActivex: " : "PreEventoActivex: ") + r.error().message());
  }
  return Error();
}

void FlushStatus(Location& loc) {
  // Runs on the way out of a run, possibly while an exception unwinds: guarded.
  RecoverError([&] {
    // Flush logs its own failure, and nothing after the run depends on it.
    if (loc.Status) (void)loc.Status->Flush();
  });
}

void RecordFailure(Location& loc, StatusSide side, int64_t id, const std::string& message,
                   std::source_location where) {
  // The status is shown and posted to the cloud: a quote not cut where it was made stops here.
  Error failure = Fail(CutForeign(message, kMessageTextLimit));
  const bool sent = side == StatusSide::Sent;
  const int64_t recorded = sent ? loc.Status->GetLastFailProcessedID() : loc.Status->GetLastFailReceivedID();
  if (recorded != id) {
    Error written = sent ? loc.Status->SetSentFailure(id, failure.message())
                         : loc.Status->SetReceivedFailure(id, failure.message());
    if (StatusRecorded(loc, written, where)) (void)loc.PostStatus();
  }
  ReportError(failure, where);
}

bool RecordSuccess(Location& loc, StatusSide side, int64_t id, std::source_location where) {
  const bool sent = side == StatusSide::Sent;
  Error written = sent ? loc.Status->SetSentSuccess(id) : loc.Status->SetReceivedSuccess(id);
  if (!StatusRecorded(loc, written, where)) return false;
  const int64_t failed = sent ? loc.Status->GetLastFailProcessedID() : loc.Status->GetLastFailReceivedID();
  if (failed == 0) return true;
  written = sent ? loc.Status->SetSentFailure(0, "") : loc.Status->SetReceivedFailure(0, "");
  if (!StatusRecorded(loc, written, where)) return false;
  (void)loc.PostStatus();
  return true;
}

bool RecordBatchDone(Location& loc, StatusSide side, std::source_location where) {
  Error written = side == StatusSide::Sent ? loc.Status->SetSentFailure(0, "") : loc.Status->SetReceivedFailure(0, "");
  if (!StatusRecorded(loc, written, where)) return false;
  if (!StatusRecorded(loc, loc.Status->Flush(), where)) return false;
  (void)loc.PostStatus();  // the next post carries it if this one fails
  return true;
}

bool StatusRecorded(Location& loc, const Error& written, std::source_location where) {
  if (written.ok()) return true;
  ReportError(Fail("[" + loc.Name + "] No se pudo escribir el status; la rutina se detiene: " + written.message()),
              where);
  return false;
}

}  // namespace zurt
