// ProcesRemoteEvents: the other branches' events, fetched from the cloud
// service after `LastID` and applied to the MySQL mirror and to the ERP,
// through one automation object made for the run and released at its end.
//
// Exactly once in the mirror, at most once in the ERP (store/progress.h):
// an event's MySQL step commits with the intent of its ERP call, so the
// intent is on disk before the call is made. The call's completion and the
// event's `hecho` commit with the next event's MySQL step, or at the end of
// the batch: one commit per event. Where plug-in hooks run between a call
// and the next commit, or the side has a failure on record, the completion
// commits on its own as soon as the call returns instead, so that a stop in
// a hook never leaves a finished call looking unfinished. An event is
// reported done in the status only once its completion has committed. A
// retry runs only the steps not yet committed, so plug-in hooks are
// at-least-once. An intent without completion found at the next event is an
// ERP call whose outcome nobody saw: that event is set aside, never called
// again on its own.
#include <string>

#include "erp/activex.h"
#include "qelvan/qelvan.h"
#include "erp/razad.h"
#include "store/status.h"
#include "store/parked_events.h"
#include "store/progress.h"
#include "plugin-interface/event_plugin.h"
#include "server/routines/parked.h"
#include "server/routines/routines.h"
#include "server/routines/run_support.h"
#include "utils/log.h"

namespace zurt {
namespace {

const EventRoutine kRemoteRoutine{kTipoRemoto, "Procesando Evento Remoto", "Evento Remoto Procesado",
                                  StatusSide::Received, " eventID remote: ", false};

// The automation object of one run: the location's own factory when it has
// one, otherwise the ERP's object pointed at the DBF directory.
Result<std::shared_ptr<EventProcessor>> newProcessor(const activex& ax) {
  if (ax.NewProcessor) {
    auto made = ax.NewProcessor(ax.DirDBF);
    if (made && !*made) return Fail("no se pudo crear el objeto de automatizacion");
    return made;
  }
  Result<std::shared_ptr<RazaD>> razad = NewRazaD(ax.DirDBF);
  if (!razad) return razad.error();
  return std::shared_ptr<EventProcessor>(std::move(*razad));
}

// What a run knows of the side's progress (store/progress.h) and what it
// still owes MySQL and the status for the last event it finished.
struct RemoteRun {
  Location& loc;
  Progress progress;            // as committed
  int64_t owed = 0;             // done, hooks included, its `hecho` not yet committed
  int64_t completionOwed = 0;   // its ERP call returned, its `erp_fin` not yet committed
  bool reportOwed = false;      // `owed` is reported done once that commits

  // `next` with what the run owes in it.
  Progress owing(Progress next) const {
    if (completionOwed != 0) next.ErpFin = completionOwed;
    if (owed != 0) next.Hecho = owed;
    return next;
  }
  // `next` committed: what was owed is paid. An event whose report waited
  // for that commit joins the status as a held success (written with the
  // next write), so reporting it never fails between two events.
  void paid(const Progress& next) {
    progress = next;
    if (reportOwed) {
      loc.Qelvan->LastID = std::to_string(owed);
      loc.Status->HoldReceivedSuccess(owed);
    }
    owed = completionOwed = 0;
    reportOwed = false;
  }
  // Commits `next`, with what is owed, as the side's progress.
  Error save(const Progress& next) {
    const Progress full = owing(next);
    if (Error err = SaveProgress(*loc.MySQL.DB, kParkedRemote, full); !err.ok()) return err;
    paid(full);
    return Error();
  }
  // Commits what is still owed, if anything.
  Error settle() { return owed == 0 && completionOwed == 0 ? Error() : save(progress); }
};

// Event `id` is done and committed: the status names it. False ends the run.
bool reportDone(Location& loc, int64_t id) {
  loc.Qelvan->LastID = std::to_string(id);
  return RecordSuccess(loc, StatusSide::Received, id);
}

// Whether an ERP call's completion may wait for the next commit: no plug-in
// hook runs before it, the side is not blocked (a blocked side's record is
// cleared at once) and the status would hold the event's success anyway,
// so no write of the file can name the event before its completion commits.
bool completionMayWait(const Location& loc) {
  return loc.EventPlugins.empty() && loc.Status->GetLastFailReceivedID() == 0 && loc.Status->HoldsSuccesses();
}

// The Pre hooks and the MySQL step with the intent of the ERP call in its
// transaction (with what the run owes for the event before), unless that
// step committed already.
Error applyMySql(RemoteRun& run, const data& record, EventXML& event, const EventPluginArgs& args) {
  if (run.progress.MySQL == record.Id) return Error();
  if (Error err = RunHooks(run.loc, args, false, true); !err.ok()) return err;
  Progress next = run.owing(run.progress);
  next.MySQL = next.ErpInicio = record.Id;
  // Each side edits its own copy of the parsed document.
  Error err = run.loc.ProcessEvent(record.Info1, event, kTipoRemoto,
                                   [&] { return SaveProgress(*run.loc.MySQL.DB, kParkedRemote, next); });
  if (!err.ok()) return Fail("MYSQL: " + err.message());
  run.paid(next);
  return Error();
}

// The ERP call between its committed intent and its completion, unless it
// completed already. A call that fails is known not to have applied: its
// intent is withdrawn and a later run calls again.
Error applyErp(RemoteRun& run, const data& record, EventXML& event) {
  if (run.progress.ErpFin == record.Id) return Error();
  if (run.progress.ErpInicio != record.Id) {
    Progress intent = run.progress;
    intent.ErpInicio = record.Id;
    if (Error err = run.save(intent); !err.ok()) return Fail("MYSQL: " + err.message());
  }
  Error called = run.loc.Activex->ProcessEvent(event, kTipoRemoto);
  Progress after = run.progress;
  if (!called.ok()) {
    after.ErpInicio = after.ErpFin;
    if (Error err = run.save(after); !err.ok()) ReportError(err);
    return Fail("ACTIVEX: " + called.message());
  }
  if (completionMayWait(run.loc)) {
    run.completionOwed = record.Id;
    return Error();
  }
  after.ErpFin = record.Id;
  if (Error err = run.save(after); !err.ok()) return Fail("MYSQL: " + err.message());
  return Error();
}

// The event whose ERP call an earlier engine began and never saw end: it
// may or may not be in the ERP, and calling again could apply it twice. It
// is set aside for a person (`zurtsync requeue` calls the ERP for it) and
// the events after it go on. False ends the run.
bool setAsideUncertain(RemoteRun& run, const data& record) {
  Location& loc = run.loc;
  Progress next = run.owing(run.progress);
  next.ErpFin = next.Hecho = record.Id;
  Error err = loc.MySQL.DB->Transaction([&] {
    if (Error e = SetAsideRemoteEvent(*loc.MySQL.DB, record.Id, record.Info1, kResultadoIncierto); !e.ok()) return e;
    return SaveProgress(*loc.MySQL.DB, kParkedRemote, next);
  });
  if (!err.ok()) {
    ReportError(err);
    return false;
  }
  run.paid(next);
  const std::string idText = std::to_string(record.Id);
  LogService("zurtsync-eventos", "[" + loc.Name + "] Evento remoto " + idText + " apartado: " + kResultadoIncierto);
  return reportDone(loc, record.Id);
}

// Applies one remote event on both sides, with all four plug-in hooks;
// false ends the run.
bool applyOne(RemoteRun& run, const data& record) {
  Location& loc = run.loc;
  // The event before waits in the status; once the status would write it,
  // it is committed and written before this one is applied.
  if (run.reportOwed && !loc.Status->HoldsSuccesses()) {
    if (Error err = run.settle(); !err.ok()) {
      ReportError(err);
      return false;
    }
    if (!StatusRecorded(loc, loc.Status->WritePending())) return false;
  }
  if (TakeParked(loc, StatusSide::Received, record.Id, record.Info1)) return true;
  // Too large to read: the event blocks the side until it is parked.
  if (!record.Unreadable.empty()) {
    RecordFailure(loc, StatusSide::Received, record.Id,
                  record.Unreadable + kRemoteRoutine.idLabel + std::to_string(record.Id));
    return false;
  }
  if (run.progress.ErpInicio == record.Id && run.progress.ErpFin != record.Id) return setAsideUncertain(run, record);
  const bool applied = RunEvent(
      loc, kRemoteRoutine, record.Id, record.Info1,
      [&](EventXML& event) {
        const EventPluginArgs args{kTipoRemoto, event.Type, record.Info1};
        Error err = applyMySql(run, record, event, args);
        if (err.ok()) err = applyErp(run, record, event);
        if (err.ok()) err = RunHooks(loc, args, true, true);
        // The event before is reported done before this one's failure is.
        if (!err.ok()) {
          if (Error settled = run.settle(); !settled.ok()) ReportError(settled);
        }
        return err;
      },
      [] { return Error(); });
  if (!applied) return false;
  run.owed = record.Id;
  if (run.completionOwed == record.Id) {
    run.reportOwed = true;
    return true;
  }
  return reportDone(loc, record.Id);
}

void runRemote(Location& loc) {
  // The file must hold every event applied so far before another is applied.
  if (!StatusRecorded(loc, loc.Status->WritePending())) return;
  if (!loc.MySQL.DB) {
    ReportError(Fail("[" + loc.Name + "] sin conexion a mysql"));
    return;
  }
  Result<Progress> progress = ReadProgress(*loc.MySQL.DB, kParkedRemote);
  if (!progress) {
    ReportError(progress.error());
    return;
  }
  RemoteRun run{loc, *progress};
  ScopeExit owed([&] {
    RecoverError([&] {
      if (Error err = run.settle(); !err.ok()) ReportError(err);
    });
  });
  for (;;) {
    Result<EventGET> answer = loc.Qelvan->GetEvents();
    if (!answer) {
      ReportError(answer.error());
      return;
    }
    if (answer->Data.empty()) return;
    for (const data& record : answer->Data)
      if (!applyOne(run, record)) return;
    // The batch's last event is recorded done before the batch is reported.
    if (Error err = run.settle(); !err.ok()) {
      ReportError(err);
      return;
    }
    if (!RecordBatchDone(loc, StatusSide::Received)) return;
  }
}

// Closes, detaches and releases the run's object. Each step is guarded on
// its own so that a failure of one never skips the next.
void releaseProcessor(Location& loc, const std::shared_ptr<EventProcessor>& erp) {
  RecoverError([&] {
    if (Error err = erp->CloseDatabases(); !err.ok()) ReportError(err);
  });
  RecoverError([&] {
    // Detached before it is released, so nothing can reach a released object.
    if (loc.Activex->EventProcessor() == erp) loc.Activex->Attach(nullptr);
    erp->Release();
  });
}

}  // namespace

void ProcesRemoteEvents(const std::string& apikey, LocationRegistry& locations) {
  RunExclusive(locations, apikey, RunSlot::Remote,
               [](Location& loc) {
                 if (!loc.Activex) {
                   ReportError(Fail("[" + loc.Name + "] sin enlace con el ERP"));
                   return;
                 }
                 Result<std::shared_ptr<EventProcessor>> made = newProcessor(*loc.Activex);
                 if (!made) {
                   ReportError(made.error());
                   return;
                 }
                 // Closed, released and detached on every way out, before the run slot.
                 std::shared_ptr<EventProcessor> erp = std::move(*made);
                 ScopeExit cleanup([&] { releaseProcessor(loc, erp); });
                 loc.Activex->Attach(erp);
                 runRemote(loc);
               });
}

}  // namespace zurt
