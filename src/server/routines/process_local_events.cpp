// ProcessLocalEvents: the rows the ERP posted, applied to the MySQL mirror
// in id order, batch after batch, until none is left or one fails.
#include <chrono>
#include <source_location>
#include <string>

#include "location/qelvan.h"
#include "location/status.h"
#include "plugin-interface/event_plugin.h"
#include "server/routines/parked.h"
#include "server/routines/routines.h"
#include "server/routines/run_support.h"
#include "utils/log.h"

namespace zurt {
namespace {

// A failed step of local event `id` (status section "sent").
void recordLocalFailure(Location& loc, int64_t id, const std::string& message,
                        std::source_location where = std::source_location::current()) {
  RecordFailure(loc, StatusSide::Sent, id, message, where);
}

// Applies one event; false ends the run.
bool processOne(Location& loc, const LocalEvent& row) {
  if (TakeParked(loc, StatusSide::Sent, row.ID)) return true;
  PrintEventLine(loc.Name, "Procesando Evento Local", row.ID);
  Result<EventXML> event = ParseEventXML(row.XML);
  if (!event) {
    CtlError(event.error());
    return false;
  }
  const ZonedTime generado = GeneradoFromTime(event->Time);
  const std::string idEvento = std::to_string(row.ID);
  LogEventProcessing(loc.Name, kTipoLocal, idEvento, event->Type, event->Ref, generado);

  const EventPluginArgs args{kTipoLocal, event->Type, row.XML};
  const auto start = std::chrono::steady_clock::now();
  const std::string suffix = " eventID local: " + idEvento;

  for (const auto& plugin : loc.EventPlugins) {
    if (Result<std::string> r = plugin->PreEventoMySql(args); !r) {
      recordLocalFailure(loc, row.ID, "PreEventoMySql: " + r.error().message() + suffix);
      return false;
    }
  }
  if (Error err = loc.ProcessEvent(row.XML, *event, kTipoLocal)) {
    recordLocalFailure(loc, row.ID, "MYSQL: " + err.message() + suffix);
    return false;
  }
  for (const auto& plugin : loc.EventPlugins) {
    if (Result<std::string> r = plugin->PostEventoMySql(args); !r) {
      recordLocalFailure(loc, row.ID, "PostEventoMySql: " + r.error().message() + suffix);
      return false;
    }
  }

  PrintEventLine(loc.Name, "Evento Local Procesado", row.ID);
  LogEventProcessed(loc.Name, kTipoLocal, idEvento, event->Type, event->Ref, generado,
                    ZonedTime::Local(Clock::now()), std::chrono::steady_clock::now() - start);
  if (Error err = loc.MySQL.MarkEventAsProcessed(row.ID)) {
    CtlError(err);
    return false;
  }
  return true;
}

void runLocal(Location& loc) {
  TakeParkedLocalFailure(loc);
  for (;;) {
    Result<std::vector<LocalEvent>> batch = loc.MySQL.GetNotProcessedEvents();
    if (!batch) {
      CtlError(batch.error());
      return;
    }
    if (batch->empty()) return;
    for (const LocalEvent& row : *batch)
      if (!processOne(loc, row)) return;
  }
}

}  // namespace

void ProcessLocalEvents(const std::string& apikey, LocationRegistry& locations) {
  RunExclusive(locations, apikey, &Location::TryUseProcLocalBusy, &Location::ReleaseProcLocalBusy, runLocal);
}

}  // namespace zurt
