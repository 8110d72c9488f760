// SyncSend: the applied, unsent rows posted to the cloud service in id
// order, never reaching the lowest unapplied row.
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
  for (;;) {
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
    if (batch->empty()) return;
    for (const LocalEvent& row : *batch)
      if (!sendOne(loc, row)) return;
    loc.Status->SetSentFailure(0, "");
    loc.Qelvan->PostStatus(loc.Status->GetJSON());
  }
}

}  // namespace

void SyncSend(const std::string& apikey, LocationRegistry& locations) {
  RunExclusive(locations, apikey, &Location::TryUseSyncSend, &Location::ReleaseSyncSend, runSend);
}

}  // namespace zurt
