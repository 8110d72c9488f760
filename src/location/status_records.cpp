#include "location/status_records.h"

#include "store/status.h"
#include "utils/foreign_text.h"

namespace zurt {

void FlushStatus(Location& loc) {
  // Runs on the way out of a run, possibly while an exception unwinds: guarded.
  RecoverError([&] {
    // Flush logs its own failure, and nothing after the run depends on it.
    if (loc.Status()) (void)loc.Status()->Flush();
  });
}

void RecordFailure(Location& loc, StatusSide side, int64_t id, const std::string& message, std::source_location where) {
  // The status is shown and posted to the cloud: a quote not cut where it was made stops here.
  Error failure = Fail(CutForeign(message, kMessageTextLimit));
  const bool sent = side == StatusSide::Sent;
  const int64_t recorded = sent ? loc.Status()->GetLastFailProcessedID() : loc.Status()->GetLastFailReceivedID();
  if (recorded != id) {
    Error written = sent ? loc.Status()->SetSentFailure(id, failure.message())
                         : loc.Status()->SetReceivedFailure(id, failure.message());
    if (StatusRecorded(loc, written, where)) (void)loc.PostStatus();
  }
  ReportError(failure, where);
}

bool RecordSuccess(Location& loc, StatusSide side, int64_t id, std::source_location where) {
  const bool sent = side == StatusSide::Sent;
  Error written = sent ? loc.Status()->SetSentSuccess(id) : loc.Status()->SetReceivedSuccess(id);
  if (!StatusRecorded(loc, written, where)) return false;
  const int64_t failed = sent ? loc.Status()->GetLastFailProcessedID() : loc.Status()->GetLastFailReceivedID();
  if (failed == 0) return true;
  written = sent ? loc.Status()->SetSentFailure(0, "") : loc.Status()->SetReceivedFailure(0, "");
  if (!StatusRecorded(loc, written, where)) return false;
  (void)loc.PostStatus();
  return true;
}

bool RecordBatchDone(Location& loc, StatusSide side, std::source_location where) {
  if (!WriteBatchDone(loc, side, where)) return false;
  (void)loc.PostStatus();  // the next post carries it if this one fails
  return true;
}

bool WriteBatchDone(Location& loc, StatusSide side, std::source_location where) {
  Error written =
      side == StatusSide::Sent ? loc.Status()->SetSentFailure(0, "") : loc.Status()->SetReceivedFailure(0, "");
  if (!StatusRecorded(loc, written, where)) return false;
  return StatusRecorded(loc, loc.Status()->Flush(), where);
}

bool StatusRecorded(Location& loc, const Error& written, std::source_location where) {
  if (written.ok()) return true;
  ReportError(Fail("[" + loc.Name() + "] No se pudo escribir el status; la rutina se detiene: " + written.message()),
              where);
  return false;
}

}  // namespace zurt
