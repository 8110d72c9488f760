// SyncSend: the applied, unsent rows posted to the cloud service in id
// order, never reaching the lowest unapplied row.
//
// The local run of the same tick usually applies events while this run is
// going; this run keeps taking them, in id order, until that local run has
// ended and nothing applied is left (Location's hand-over), so an event
// leaves in the tick that applied it rather than one tick later.
#include <chrono>
#include <string>

#include "location/qelvan.h"
#include "location/status.h"
#include "server/routines/parked.h"
#include "server/routines/routines.h"
#include "server/routines/run_support.h"
#include "utils/log.h"

namespace zurt {
namespace {

const TipoProcesamiento kTipoSend = "send";

// The local run of this tick may start a moment after this run. While an
// unapplied row waits, this run gives it that long to begin before ending;
// bounded, so that a run started on its own still ends.
constexpr std::chrono::milliseconds kLocalStartGrace{1000};
// How often a run waiting on a long local run looks at the table anyway.
constexpr std::chrono::milliseconds kLocalWaitRecheck{1000};

// Sends one row; false ends the run.
bool sendOne(Location& loc, const LocalEvent& row) {
  if (TakeParked(loc, StatusSide::Sent, row.ID)) return true;
  PrintEventLine(loc.Name, "Enviando Evento Local", row.ID);
  Result<EventXML> event = ParseEventXML(row.XML);
  if (!event) {
    CtlError(event.error());
    return false;
  }
  const ZonedTime generado = GeneradoFromTime(event->Time);
  const std::string idEvento = std::to_string(row.ID);
  LogEventProcessing(loc.Name, kTipoSend, idEvento, event->Type, event->Ref, generado);
  const auto start = std::chrono::steady_clock::now();

  if (Error err = loc.Qelvan->PostEvent(row.XML)) {
    RecordFailure(loc, StatusSide::Sent, row.ID, err.message() + " eventID local: " + idEvento);
    return false;
  }
  if (Error err = loc.MySQL.MarkEventAsSent(row.ID)) {
    CtlError(err);
    return false;
  }
  PrintEventLine(loc.Name, "Evento Local Enviado", row.ID);
  LogEventProcessed(loc.Name, kTipoSend, idEvento, event->Type, event->Ref, generado,
                    ZonedTime::Local(Clock::now()), std::chrono::steady_clock::now() - start);
  loc.Status->SetSentSuccess(row.ID);
  if (loc.Status->GetLastFailProcessedID() != 0) {
    loc.Status->SetSentFailure(0, "");
    loc.Qelvan->PostStatus(loc.Status->GetJSON());
  }
  return true;
}

void runSend(Location& loc) {
  bool waitedForLocalStart = false;
  for (;;) {
    const uint64_t seen = loc.LocalProgress();  // before looking at the table
    Result<int64_t> idFail = loc.MySQL.GetLastEventIDFail();
    if (!idFail) {
      CtlError(idFail.error());
      return;
    }
    Result<std::vector<LocalEvent>> batch =
        *idFail != 0 ? loc.MySQL.GetNotSentEventsBeforeFail(*idFail) : loc.MySQL.GetAllNotSentEvents();
    if (!batch) {
      CtlError(batch.error());
      return;
    }
    if (batch->empty()) {
      if (loc.ProcLocalBusy()) {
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
    loc.Status->SetSentFailure(0, "");
    loc.Status->Flush();
    loc.Qelvan->PostStatus(loc.Status->GetJSON());
  }
}

}  // namespace

void SyncSend(const std::string& apikey, LocationRegistry& locations) {
  RunExclusive(locations, apikey, &Location::TryUseSyncSend, &Location::ReleaseSyncSend, runSend);
}

}  // namespace zurt
