// The remote side's position: the last event from the other branches that
// is done. Three records hold it, and RemoteCursor is the only writer of
// all three, so they move together:
//   the cloud client's LastID        where the next poll starts
//   the remote row of the progress   what is committed in MySQL, step by
//   table (store/progress.h)         step (mysql, erp_inicio, erp_fin, hecho)
//   the status file's "received"     the report, written and posted
//   success
//
// At start-up TakeUp puts LastID where the progress row says (or, for a
// database with no row yet, where the status file says). A remote run opens
// a cursor on the row as committed, hands the rows it wants committed to
// its transactions through Write and, once one has committed, tells the
// cursor with Paid. The last event a run finished may owe its `hecho` (and
// its ERP call's completion) to the next commit, so a run makes one commit
// per event: Owing folds what is owed into the next row, and an event whose
// report waits for that commit (Done while the completion is owed) advances
// LastID and joins the status as a held success only when it is paid.
// Advance moves LastID and the status's success at once; Skip moves them
// past an event an operator parked (its row is not touched: met again after
// a restart, the event is taken again).
#pragma once

#include <cstdint>
#include <string>

#include "location/location.h"
#include "store/progress.h"
#include "utils/errors.h"

namespace zurt {

class RemoteCursor {
 public:
  // Start-up: LastID from the progress row or, when the database has none,
  // from the status file. With `rebuildStatus`, a status that names less
  // than the row is brought up to it; " recibido N" is returned then, and
  // an empty text when nothing was rebuilt.
  static Result<std::string> TakeUp(Location& loc, bool rebuildStatus);

  // A run's cursor on the row as committed.
  static Result<RemoteCursor> Open(Location& loc);

  Location& location() const { return *loc_; }
  const Progress& Committed() const { return progress_; }
  // Whether the event last done waits for a commit to be reported.
  bool ReportOwed() const { return reportOwed_; }

  // `next` with what is owed folded in.
  Progress Owing(Progress next) const;
  // Writes `row` as the side's progress; inside the caller's transaction it
  // commits with that transaction's work. Paid must follow the commit.
  Error Write(const Progress& row);
  // `row` committed: what was owed is paid, and an event whose report
  // waited for it advances (held in the status until its next write).
  void Paid(const Progress& row);
  // Commits `next` with what is owed, on its own.
  Error Save(const Progress& next);
  // Commits what is still owed, if anything.
  Error Settle();

  // Event `id`'s ERP call returned; its completion waits for the next commit.
  void OweCompletion(int64_t id) { completionOwed_ = id; }
  // Event `id` is done, hooks included; its `hecho` is owed. Advances at
  // once unless its completion is owed too. False ends the run (the status
  // could not be written).
  bool Done(int64_t id);
  // Event `id` is done and committed: LastID and the status's success move
  // to it (status_records.h's RecordSuccess). False ends the run.
  bool Advance(int64_t id);
  // An operator parked event `id`: LastID moves past it, the status names
  // it as the last success and its failure is cleared.
  void Skip(int64_t id);

 private:
  RemoteCursor(Location& loc, Progress committed) : loc_(&loc), progress_(committed) {}

  Location* loc_;
  Progress progress_;           // as committed
  int64_t owed_ = 0;            // done, hooks included, its `hecho` not yet committed
  int64_t completionOwed_ = 0;  // its ERP call returned, its `erp_fin` not yet committed
  bool reportOwed_ = false;     // `owed_` is reported done once that commits
};

}  // namespace zurt
