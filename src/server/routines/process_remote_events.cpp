// ProcesRemoteEvents: the other branches' events, fetched from the cloud
// service after `LastID` and applied to the MySQL mirror and to the ERP,
// through one automation object made for the run and released at its end.
//
// One call chain from the poll to the ERP: ProcesRemoteEvents opens the
// run's ErpSession; runRemote opens the RemoteCursor and polls; applyOne
// frames each event with RunEvent; applyMySql applies it in
// EventRun::Remote(session) and applyErp hands it to activex::ProcessEvent
// with the same session; RemoteCursor::Done moves the position.
//
// The next page is asked for while a page is applied (next_page.h): one
// page ahead, of the events after the page's last id, taken only when the
// page held ended with the position there, else dropped unread. Only the
// applying moves the position, so order, exactly once and the rules of
// uncertain calls below do not depend on it; it hides the poll's round trip.
// A batch's status post, whose answer nothing waits for, is likewise sent
// while the next page is applied.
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
//
// The cloud's order wins (location/convergence.h): an event the cloud put
// before some of this branch's own events on the same rows is applied,
// then those own actions again, in its transaction and in the document
// handed to the ERP, and each such meeting is recorded in
// `eventos_conflictos`.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "erp/activex.h"
#include "location/convergence.h"
#include "location/remote_cursor.h"
#include "plugin-interface/event_plugin.h"
#include "qelvan/qelvan.h"
#include "server/routines/next_page.h"
#include "server/routines/parked.h"
#include "server/routines/routines.h"
#include "server/routines/run_support.h"
#include "server/routines/side_task.h"
#include "store/conflicts.h"
#include "store/own_events.h"
#include "store/parked_events.h"
#include "store/status.h"
#include "utils/log.h"

namespace zurt {
namespace {

const EventRoutine kRemoteRoutine{OriginText(Origin::Remote), "Procesando Evento Remoto", "Evento Remoto Procesado",
                                  StatusSide::Received,       " eventID remote: ",        false};

// How long a read that found no own event at all stands for the events
// after it. Own events reach the mirror only through local steps, which
// the count of them shows at once; what it cannot show is an own event
// intake has just queued (another process), so that one may go unseen for
// this long: the ERP made it and would not be handed it again after a
// remote event on the same row.
constexpr std::chrono::milliseconds kNoOwnEventsStands{20};

// A read of the own events that found none.
struct NoOwnEvents {
  uint64_t steps = 0;  // the local steps' count before that read
  std::chrono::steady_clock::time_point at;
};

// One remote run: its location, its cursor on the side's progress, its
// ERP session and its last read of the own events.
struct RemoteRun {
  Location& loc;
  RemoteCursor& cursor;
  ErpSession& erp;
  std::optional<NoOwnEvents> none;  // the last read, while it found none
};

// Whether an ERP call's completion may wait for the next commit: no plug-in
// hook runs before it, the side is not blocked (a blocked side's record is
// cleared at once) and the status would hold the event's success anyway,
// so no write of the file can name the event before its completion commits.
bool completionMayWait(const Location& loc) {
  return loc.EventPlugins().empty() && loc.Status()->GetLastFailReceivedID() == 0 && loc.Status()->HoldsSuccesses();
}

// The event against this branch's own events not yet placed behind it
// (location/convergence.h). Read after the event's actions, inside its
// transaction but apart from it (ReadOwnEvents), so an own event applied
// or marked sent on the same rows meanwhile is seen once it has committed,
// and no lock of the read holds up intake or the local run. The posts
// under way are looked at first (location/posts_under_way.h): an unsent
// event among them may already have its place at the cloud.
//
// A read that found none stands while no local step has begun or ended
// since it (nothing can then have been applied, tracked or sent) and for
// at most kNoOwnEventsStands, so a backlog of remote events with nothing
// of this branch to meet costs one read per few dozen events.
Result<Settlement> settle(RemoteRun& run, const data& record, const EventXML& event) {
  Location& loc = run.loc;
  const auto now = std::chrono::steady_clock::now();
  const uint64_t steps = loc.OwnSteps().Count();
  if (run.none && run.none->steps == steps && now - run.none->at < kNoOwnEventsStands) return Settlement{};
  run.none.reset();
  const std::vector<int64_t> underWay = loc.OwnPosts().Snapshot();
  Result<std::vector<OwnEvent>> own = ReadOwnEvents(*loc.MySQL().DB);
  if (!own.ok()) return own.error();
  // The hub's own derived events come from remote steps too: not there.
  if (own->empty() && !LocalSteps::InFlight(steps) && !loc.Concentradora()) run.none = NoOwnEvents{steps, now};
  for (OwnEvent& ev : *own)
    if (ev.State == OwnState::Unsent && std::binary_search(underWay.begin(), underWay.end(), ev.ID))
      ev.State = OwnState::Sending;
  Settlement settled = SettleRemote(event, record.Id, *own, [&](const Action& a) {
    Result<bool> there = loc.MySQL().RowExists(a);
    if (!there.ok()) ReportError(there.error());
    return !there.ok() || *there;
  });
  if (settled.WaitFor)
    return Fail("esperando la respuesta de QELVAN al evento propio " + std::to_string(*settled.WaitFor));
  return settled;
}

// The Pre hooks and the MySQL step with the intent of the ERP call in its
// transaction (with what the run owes for the event before), unless that
// step committed already. In the same transaction the later own actions on
// the event's rows are applied again, the conflicts recorded and the own
// events the position has now passed forgotten. `reapply` receives the own
// actions the ERP must be handed after the event's (those of own events
// not yet applied here included).
Error applyMySql(RemoteRun& run, const data& record, EventXML& event, const EventPluginArgs& args,
                 std::vector<Action>& reapply) {
  RemoteCursor& cursor = run.cursor;
  Location& loc = run.loc;
  if (cursor.Committed().MySQL == record.Id) {
    Result<Settlement> settled = settle(run, record, event);
    if (!settled.ok()) return Fail("MYSQL: " + settled.error().message());
    reapply = std::move(settled->Reapply);
    reapply.insert(reapply.end(), settled->ErpOnly.begin(), settled->ErpOnly.end());
    return Error();
  }
  if (Error err = RunHooks(loc, HookStage::Pre, Origin::Remote, args); !err.ok()) return err;
  Progress next = cursor.Owing(cursor.Committed());
  next.MySQL = next.ErpInicio = record.Id;
  // Each side edits its own copy of the parsed document.
  Error err = loc.ProcessEvent(record.Info1, event, EventRun::Remote(run.erp), [&](const EventXML&) -> Error {
    Result<Settlement> settled = settle(run, record, event);
    if (!settled.ok()) return settled.error();
    for (Action action : settled->Reapply)
      if (Error e = loc.MySQL().ProcessAction(record.Info1, action); !e.ok()) return e;
    DB& db = *loc.MySQL().DB;
    if (Error e = RecordConflicts(db, settled->Conflicts); !e.ok()) return e;
    if (settled->Passed)
      if (Error e = ForgetOwnEventsUpTo(db, record.Id); !e.ok()) return e;
    reapply = std::move(settled->Reapply);
    reapply.insert(reapply.end(), settled->ErpOnly.begin(), settled->ErpOnly.end());
    return cursor.Write(next);
  });
  if (!err.ok()) return Fail("MYSQL: " + err.message());
  cursor.Paid(next);
  return Error();
}

// The ERP call between its committed intent and its completion, unless it
// completed already. A call that fails is known not to have applied: its
// intent is withdrawn and a later run calls again.
Error applyErp(RemoteRun& run, const data& record, EventXML& event) {
  RemoteCursor& cursor = run.cursor;
  if (cursor.Committed().ErpFin == record.Id) return Error();
  if (cursor.Committed().ErpInicio != record.Id) {
    Progress intent = cursor.Committed();
    intent.ErpInicio = record.Id;
    if (Error err = cursor.Save(intent); !err.ok()) return Fail("MYSQL: " + err.message());
  }
  Error called = run.loc.Activex()->ProcessEvent(event, run.erp);
  Progress after = cursor.Committed();
  if (!called.ok()) {
    after.ErpInicio = after.ErpFin;
    if (Error err = cursor.Save(after); !err.ok()) ReportError(err);
    return Fail("ACTIVEX: " + called.message());
  }
  if (completionMayWait(run.loc)) {
    cursor.OweCompletion(record.Id);
    return Error();
  }
  after.ErpFin = record.Id;
  if (Error err = cursor.Save(after); !err.ok()) return Fail("MYSQL: " + err.message());
  return Error();
}

// The event whose ERP call an earlier engine began and never saw end: it
// may or may not be in the ERP, and calling again could apply it twice. It
// is set aside for a person (`zurtsync requeue` calls the ERP for it) and
// the events after it go on. False ends the run.
bool setAsideUncertain(RemoteRun& run, const data& record) {
  Location& loc = run.loc;
  RemoteCursor& cursor = run.cursor;
  Progress next = cursor.Owing(cursor.Committed());
  next.ErpFin = next.Hecho = record.Id;
  Error err = loc.MySQL().Transaction([&] {
    if (Error e = SetAsideRemoteEvent(*loc.MySQL().DB, record.Id, record.Info1, kResultadoIncierto); !e.ok()) return e;
    return cursor.Write(next);
  });
  if (!err.ok()) {
    ReportError(err);
    return false;
  }
  cursor.Paid(next);
  const std::string idText = std::to_string(record.Id);
  LogService("zurtsync-eventos", "[" + loc.Name() + "] Evento remoto " + idText + " apartado: " + kResultadoIncierto);
  return cursor.Advance(record.Id);
}

// Applies one remote event on both sides, with all four plug-in hooks;
// false ends the run.
bool applyOne(RemoteRun& run, const data& record) {
  Location& loc = run.loc;
  RemoteCursor& cursor = run.cursor;
  // The event before waits in the status; once the status would write it,
  // it is committed and written before this one is applied.
  if (cursor.ReportOwed() && !loc.Status()->HoldsSuccesses()) {
    if (Error err = cursor.Settle(); !err.ok()) {
      ReportError(err);
      return false;
    }
    if (!StatusRecorded(loc, loc.Status()->WritePending())) return false;
  }
  if (TakeParkedRemote(cursor, record.Id, record.Info1)) return true;
  // Too large to read: the event blocks the side until it is parked.
  if (!record.Unreadable.empty()) {
    RecordFailure(loc, StatusSide::Received, record.Id,
                  record.Unreadable + kRemoteRoutine.idLabel + std::to_string(record.Id));
    return false;
  }
  const Progress& committed = cursor.Committed();
  if (committed.ErpInicio == record.Id && committed.ErpFin != record.Id) return setAsideUncertain(run, record);
  const bool applied = RunEvent(
      loc, kRemoteRoutine, record.Id, record.Info1,
      [&](EventXML& event) {
        const EventPluginArgs args = HookArgs(Origin::Remote, event.Type, record.Info1);
        std::vector<Action> reapply;
        Error err = applyMySql(run, record, event, args, reapply);
        // The ERP is handed the same outcome: the event, then the own
        // actions that the cloud's order puts after it.
        event.Actions.insert(event.Actions.end(), reapply.begin(), reapply.end());
        if (err.ok()) err = applyErp(run, record, event);
        if (err.ok()) err = RunHooks(loc, HookStage::Post, Origin::Remote, args);
        // The event before is reported done before this one's failure is.
        if (!err.ok()) {
          if (Error settled = cursor.Settle(); !settled.ok()) ReportError(settled);
        }
        return err;
      },
      [] { return Error(); });
  if (!applied) return false;
  return cursor.Done(record.Id);
}

// Polls the cloud after LastID and applies batch after batch until the
// cloud has nothing more or an event fails.
void runRemote(Location& loc, ErpSession& erp) {
  // The file must hold every event applied so far before another is applied.
  if (!StatusRecorded(loc, loc.Status()->WritePending())) return;
  if (!loc.MySQL().Connected()) {
    ReportError(Fail("[" + loc.Name() + "] sin conexion a mysql"));
    return;
  }
  Result<RemoteCursor> cursor = RemoteCursor::Open(loc);
  if (!cursor.ok()) {
    ReportError(cursor.error());
    return;
  }
  RemoteRun run{loc, *cursor, erp, std::nullopt};
  ScopeExit owed([&] {
    RecoverError([&] {
      if (Error err = cursor->Settle(); !err.ok()) ReportError(err);
    });
  });
  // The last batch's status post and the poll of the page after the one
  // being applied, both in flight while that page is applied. Declared
  // after `owed`, so on every way out they are waited for (a page asked
  // ahead dropped) before what the run owes is settled.
  std::optional<SideTask> posting;
  std::optional<NextPage> ahead;
  for (;;) {
    std::optional<PolledPage> polled;
    if (ahead) polled = ahead->TakeAt(loc.Qelvan()->LastID);
    ahead.reset();
    if (!polled) {
      const int64_t started = NowMicros();
      polled.emplace(PolledPage{started, loc.Qelvan()->GetEvents()});
    }
    Result<EventGET>& answer = polled->answer;
    if (!answer.ok()) {
      ReportError(answer.error());
      return;
    }
    if (answer->Data.empty()) {
      // Everything the cloud ordered before an own event sent earlier (than
      // this poll) has been received: nothing can be placed before it any more.
      if (Error err = ForgetOwnEventsSentBefore(*loc.MySQL().DB, polled->startedMicros); !err.ok()) ReportError(err);
      return;
    }
    // Asked for now, taken only if this page ends with LastID at its last
    // id. An event too large to read comes alone and ends the run unless it
    // was parked: nothing is asked ahead of it.
    if (answer->Data.back().Unreadable.empty()) ahead.emplace(*loc.Qelvan(), answer->Data.back().Id);
    for (const data& record : answer->Data)
      if (!applyOne(run, record)) return;
    // The batch's last event is recorded done before the batch is reported.
    if (Error err = cursor->Settle(); !err.ok()) {
      ReportError(err);
      return;
    }
    if (!WriteBatchDone(loc, StatusSide::Received)) return;
    // One post at a time from the run; Location::PostStatus reads the
    // document as it sends it, so a later post never loses to this one.
    posting.reset();
    posting.emplace([&loc] { (void)loc.PostStatus(); });  // the next post carries it if this one fails
  }
}

}  // namespace

void ProcesRemoteEvents(const std::string& apikey, LocationRegistry& locations) {
  RunExclusive(locations, apikey, RunSlot::Remote, [](Location& loc) {
    if (!loc.Activex()) {
      ReportError(Fail("[" + loc.Name() + "] sin enlace con el ERP"));
      return;
    }
    // Closed and released on every way out, before the run slot.
    ErpSession erp = loc.Activex()->OpenSession();
    if (Result<EventProcessor*> opened = erp.Get(); !opened.ok()) {
      ReportError(opened.error());
      return;
    }
    runRemote(loc, erp);
  });
}

}  // namespace zurt
