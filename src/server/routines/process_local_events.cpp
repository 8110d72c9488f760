// ProcessLocalEvents: the rows the ERP posted, applied to the MySQL mirror
// in id order, batch after batch, until none is left or one fails.
//
// Exactly once in the mirror: an event's MySQL step commits in one
// transaction with the side's progress record (`mysql` = its id, see
// store/progress.h) and with the `processed` mark of the event before
// it, whose Post hooks have run since. A retry of an event whose MySQL step
// committed (a Post hook failed, the engine stopped in one) runs only its
// Post hooks; the plug-in hooks are therefore at-least-once. One commit per
// event: the last event's mark is written when the run ends.
#include <string>

#include "location/convergence.h"
#include "qelvan/qelvan.h"
#include "store/status.h"
#include "store/parked_events.h"
#include "store/own_events.h"
#include "store/progress.h"
#include "plugin-interface/event_plugin.h"
#include "server/routines/parked.h"
#include "server/routines/routines.h"
#include "server/routines/run_support.h"
#include "utils/log.h"

namespace zurt {
namespace {

const EventRoutine kLocalRoutine{OriginText(Origin::Local), "Procesando Evento Local", "Evento Local Procesado",
                                 StatusSide::Sent,          " eventID local: ",        false};

struct LocalRun {
  Location& loc;
  Progress progress;     // as committed
  int64_t unmarked = 0;  // done, hooks included, its `processed` mark not yet written

  // Writes the mark still owed, if any.
  Error markDone() {
    if (unmarked == 0) return Error();
    if (Error err = loc.MySQL().MarkEventAsProcessed(unmarked); !err.ok()) return err;
    unmarked = 0;
    loc.NoteLocalApplied();  // a sending run waiting for it takes it now
    return Error();
  }
};

// The Pre hooks and the MySQL step, unless that step committed already.
Error applyMySql(LocalRun& run, const LocalEvent& row, EventXML& event, const EventPluginArgs& args) {
  if (run.progress.MySQL == row.ID) return Error();
  if (Error err = RunHooks(run.loc, HookStage::Pre, Origin::Local, args); !err.ok()) return err;
  Progress next = run.progress;
  next.MySQL = row.ID;
  const int64_t mark = run.unmarked;
  run.loc.OwnSteps().Begin();
  ScopeExit stepEnded([&] { run.loc.OwnSteps().End(); });
  Error err = run.loc.ProcessEvent(row.XML, event, EventRun::Local(), [&](const EventXML& applied) {
    DB& db = *run.loc.MySQL().DB;
    // Kept until the cloud's order has placed it behind every remote event,
    // with the rows it created (location/convergence.h).
    if (Error e = TrackOwnEvent(db, row.ID, CreatedRows(applied)); !e.ok()) return e;
    // The mark owed rides with the record once the side has its row.
    if (mark != 0 && run.progress.Found) return SaveProgressMarking(db, kParkedLocal, next, mark);
    if (mark != 0)
      if (Error e = run.loc.MySQL().MarkEventAsProcessed(mark); !e.ok()) return e;
    return SaveProgress(db, kParkedLocal, next);
  });
  if (!err.ok()) return Fail("MYSQL: " + err.message());
  next.Found = true;
  run.progress = next;
  if (mark != 0) {
    run.unmarked = 0;
    run.loc.NoteLocalApplied();
  }
  return Error();
}

// One event; false ends the run.
bool processOne(LocalRun& run, const LocalEvent& row) {
  Location& loc = run.loc;
  if (row.ID == run.unmarked) return true;  // done in this run, its mark still owed
  if (TakeParkedLocal(loc, row.ID)) return true;
  return RunEvent(
      loc, kLocalRoutine, row.ID, row.XML,
      [&](EventXML& event) {
        const EventPluginArgs hookArgs = HookArgs(Origin::Local, event.Type, row.XML);
        if (Error err = applyMySql(run, row, event, hookArgs); !err.ok()) return err;
        return RunHooks(loc, HookStage::Post, Origin::Local, hookArgs);
      },
      [&] {
        // Only a retried event (its MySQL step committed in an earlier run)
        // finds a mark still owed: none is folded into its step.
        if (Error err = run.markDone(); !err.ok()) return err;
        run.unmarked = row.ID;
        return Error();
      });
}

void runLocal(Location& loc) {
  TakeParkedLocalFailure(loc);
  if (!loc.MySQL().Connected()) return ReportError(Fail("[" + loc.Name() + "] sin conexion a mysql"));
  Result<Progress> progress = ReadProgress(*loc.MySQL().DB, kParkedLocal);
  if (!progress.ok()) return ReportError(progress.error());
  LocalRun run{loc, *progress};
  ScopeExit owed([&] {
    RecoverError([&] {
      if (Error err = run.markDone(); !err.ok()) ReportError(err);
    });
  });
  for (;;) {
    Result<std::vector<LocalEvent>> batch = loc.MySQL().GetNotProcessedEvents();
    if (!batch.ok()) {
      ReportError(batch.error());
      return;
    }
    // The only row left may be the one whose mark is still owed.
    if (batch->empty() || (batch->size() == 1 && batch->front().ID == run.unmarked)) return;
    for (const LocalEvent& row : *batch)
      if (!processOne(run, row)) return;
  }
}

}  // namespace

void ProcessLocalEvents(const std::string& apikey, LocationRegistry& locations) {
  RunExclusive(locations, apikey, RunSlot::Local, runLocal);
}

}  // namespace zurt
