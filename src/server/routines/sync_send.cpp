// SyncSend: the applied, unsent rows posted to the cloud service in id
// order, never reaching the lowest unapplied row.
//
// The local run of the same tick usually applies events while this run is
// going; this run keeps taking them, in id order, until that local run has
// ended and nothing applied is left (Location's hand-over), so an event
// leaves in the tick that applied it rather than one tick later.
#include <chrono>
#include <optional>
#include <string>

#include "qelvan/qelvan.h"
#include "store/own_events.h"
#include "store/status.h"
#include "server/routines/parked.h"
#include "server/routines/routines.h"
#include "server/routines/run_support.h"
#include "utils/log.h"

namespace zurt {
namespace {

// The local run of this tick may start a moment after this run. While an
// unapplied row waits, this run gives it that long to begin before ending;
// bounded, so that a run started on its own still ends.
constexpr std::chrono::milliseconds kLocalStartGrace{1000};
// How often a run waiting on a long local run looks at the table anyway.
constexpr std::chrono::milliseconds kLocalWaitRecheck{1000};

const EventRoutine kSendRoutine{"send",           "Enviando Evento Local", "Evento Local Enviado",
                                StatusSide::Sent, " eventID local: ",      true};

// Sends one row; false ends the run. The own event is under way from
// before its post until its sent mark, with the cloud's id of it, has
// committed, so a remote run never places it while its answer is unknown;
// a post that failed may have reached the cloud, so it stays under way.
bool sendOne(Location& loc, const LocalEvent& row) {
  if (TakeParkedLocal(loc, row.ID)) return true;
  std::optional<int64_t> place;
  const bool sent = RunEvent(
      loc, kSendRoutine, row.ID, row.XML,
      [&](EventXML&) -> Error {
        loc.OwnPosts().Begin({row.ID});
        Result<std::optional<int64_t>> posted = loc.Qelvan()->PostEvent(row.ID, row.XML);
        if (!posted.ok()) return posted.error();
        place = *posted;
        return Error();
      },
      [&] { return loc.MySQL().MarkEventAsSent(row.ID, place); });
  if (!sent) return false;
  loc.OwnPosts().End({row.ID});
  return RecordSuccess(loc, StatusSide::Sent, row.ID);
}

void runSend(Location& loc) {
  if (!StatusRecorded(loc, loc.Status()->WritePending())) return;
  bool waitedForLocalStart = false;
  for (;;) {
    const uint64_t seen = loc.LocalProgress();  // before looking at the table
    Result<int64_t> idFail = loc.MySQL().GetLastEventIDFail();
    if (!idFail.ok()) {
      ReportError(idFail.error());
      return;
    }
    Result<std::vector<LocalEvent>> batch =
        *idFail != 0 ? loc.MySQL().GetNotSentEventsBeforeFail(*idFail) : loc.MySQL().GetAllNotSentEvents();
    if (!batch.ok()) {
      ReportError(batch.error());
      return;
    }
    if (batch->empty()) {
      if (loc.Running(RunSlot::Local)) {
        loc.WaitLocalProgress(seen, kLocalWaitRecheck);
        continue;
      }
      if (*idFail != 0 && !waitedForLocalStart) {
        waitedForLocalStart = true;
        if (loc.WaitLocalProgress(seen, kLocalStartGrace)) continue;
      }
      if (loc.SyncSendMayEnd(seen)) return;
      continue;
    }
    for (const LocalEvent& row : *batch)
      if (!sendOne(loc, row)) return;
    if (!RecordBatchDone(loc, StatusSide::Sent)) return;
  }
}

}  // namespace

void SyncSend(const std::string& apikey, LocationRegistry& locations) {
  RunExclusive(locations, apikey, RunSlot::Send, runSend);
}

}  // namespace zurt
