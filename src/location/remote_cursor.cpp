/*
 * Moves the remote position in two stages: debts are held in memory, then one progress row carries
 * them. A row goes through Owing, then Write, then Paid once it has committed; Save does all
 * three. Done decides whether LastID and the status move at once or in Paid.
 */
#include "location/remote_cursor.h"

#include "location/status_records.h"
#include "qelvan/qelvan.h"
#include "store/parked_events.h"
#include "store/status.h"

namespace zurt {

Result<std::string> RemoteCursor::TakeUp(Location& loc, bool rebuildStatus) {
  loc.Qelvan()->LastID = loc.Status()->GetLastReceivedID();
  DB& db = *loc.MySQL().DB;
  Result<Progress> remote = ReadProgress(db, kParkedRemote);
  if (!remote.ok()) return remote.error();
  if (!remote->Found) return std::string();
  loc.Qelvan()->LastID = std::to_string(remote->Hecho);
  if (!rebuildStatus) return std::string();
  const StatusSection received = ReadStatusSection(loc.Status()->GetJSON(), "received");
  // The status is only ever raised: 90 against a row at 120 becomes 120, while 120 or more is left
  // alone.
  if (received.SuccessID >= remote->Hecho) return std::string();
  if (Error err = loc.Status()->SetReceivedSuccess(remote->Hecho); !err.ok()) return err;
  return " recibido " + std::to_string(remote->Hecho);
}

Result<RemoteCursor> RemoteCursor::Open(Location& loc) {
  Result<Progress> progress = ReadProgress(*loc.MySQL().DB, kParkedRemote);
  if (!progress.ok()) return progress.error();
  return RemoteCursor(loc, *progress);
}

Progress RemoteCursor::Owing(Progress next) const {
  // Zero means nothing is owed. With 41 owed in both, the row written for event 42 carries ErpFin
  // 41 and Hecho 41.
  if (completionOwed_ != 0) next.ErpFin = completionOwed_;
  if (owed_ != 0) next.Hecho = owed_;
  return next;
}

Error RemoteCursor::Write(const Progress& row) { return SaveProgress(*loc_->MySQL().DB, kParkedRemote, row); }

// `row` must have come through Owing, since the debts are cleared here whether or not it holds
// them.
void RemoteCursor::Paid(const Progress& row) {
  progress_ = row;
  // Held, so reporting it never fails between two events: the next write
  // of the status file carries it.
  if (reportOwed_) {
    loc_->Qelvan()->LastID = std::to_string(owed_);
    loc_->Status()->HoldReceivedSuccess(owed_);
  }
  owed_ = completionOwed_ = 0;
  reportOwed_ = false;
}

Error RemoteCursor::Save(const Progress& next) {
  const Progress full = Owing(next);
  // A failed write leaves the debts standing, so a later Save or Settle can still commit them.
  if (Error err = Write(full); !err.ok()) return err;
  Paid(full);
  return Error();
}

Error RemoteCursor::Settle() { return owed_ == 0 && completionOwed_ == 0 ? Error() : Save(progress_); }

bool RemoteCursor::Done(int64_t id) {
  owed_ = id;
  if (completionOwed_ == id) {
    reportOwed_ = true;
    return true;
  }
  return Advance(id);
}

bool RemoteCursor::Advance(int64_t id) {
  loc_->Qelvan()->LastID = std::to_string(id);
  return RecordSuccess(*loc_, StatusSide::Received, id);
}

void RemoteCursor::Skip(int64_t id) {
  loc_->Qelvan()->LastID = std::to_string(id);
  // A status write that fails is reported inside and kept pending: the next
  // run writes it before anything else.
  (void)loc_->Status()->SetReceivedSuccess(id);
  (void)loc_->Status()->SetReceivedFailure(0, "");
}

}  // namespace zurt
