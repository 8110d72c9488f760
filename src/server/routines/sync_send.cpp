// SyncSend: the applied, unsent rows posted to the cloud service in id
// order, never reaching the lowest unapplied row.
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

const EventRoutine kSendRoutine{kTipoSend, "Enviando Evento Local", "Evento Local Enviado", StatusSide::Sent,
                                " eventID local: ", true};

// Sends one row; false ends the run.
bool sendOne(Location& loc, const LocalEvent& row) {
  if (TakeParked(loc, StatusSide::Sent, row.ID)) return true;
  const bool sent = RunEvent(
      loc, kSendRoutine, row.ID, row.XML, [&](EventXML&) { return loc.Qelvan->PostEvent(row.XML); },
      [&] { return loc.MySQL.MarkEventAsSent(row.ID); });
  if (!sent) return false;
  return RecordSuccess(loc, StatusSide::Sent, row.ID);
}

void runSend(Location& loc) {
  if (!StatusRecorded(loc, loc.Status->WritePending())) return;
  for (;;) {
    Result<int64_t> idFail = loc.MySQL.GetLastEventIDFail();
    if (!idFail) {
      ReportError(idFail.error());
      return;
    }
    Result<std::vector<LocalEvent>> batch =
        *idFail != 0 ? loc.MySQL.GetNotSentEventsBeforeFail(*idFail) : loc.MySQL.GetAllNotSentEvents();
    if (!batch) {
      ReportError(batch.error());
      return;
    }
    if (batch->empty()) return;
    for (const LocalEvent& row : *batch)
      if (!sendOne(loc, row)) return;
    if (!StatusRecorded(loc, loc.Status->SetSentFailure(0, ""))) return;
    (void)loc.PostStatus();
  }
}

}  // namespace

void SyncSend(const std::string& apikey, LocationRegistry& locations) {
  RunExclusive(locations, apikey, &Location::TryUseSyncSend, &Location::ReleaseSyncSend, runSend);
}

}  // namespace zurt
