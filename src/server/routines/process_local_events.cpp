// ProcessLocalEvents: the rows the ERP posted, applied to the MySQL mirror
// in id order, batch after batch, until none is left or one fails.
#include <string>

#include "qelvan/qelvan.h"
#include "store/status.h"
#include "plugin-interface/event_plugin.h"
#include "server/routines/parked.h"
#include "server/routines/routines.h"
#include "server/routines/run_support.h"
#include "utils/log.h"

namespace zurt {
namespace {

const EventRoutine kLocalRoutine{kTipoLocal, "Procesando Evento Local", "Evento Local Procesado",
                                 StatusSide::Sent, " eventID local: ", false};

// Applies one event: the plug-ins' MySQL hooks around the mirror; false
// ends the run.
bool processOne(Location& loc, const LocalEvent& row) {
  if (TakeParked(loc, StatusSide::Sent, row.ID)) return true;
  return RunEvent(
      loc, kLocalRoutine, row.ID, row.XML,
      [&](EventXML& event) {
        const EventPluginArgs hookArgs{kTipoLocal, event.Type, row.XML};
        for (const auto& plugin : loc.EventPlugins) {
          if (Result<std::string> r = plugin->PreEventoMySql(hookArgs); !r.ok()) {
            return Fail("PreEventoMySql: " + r.error().message());
          }
        }
        if (Error err = loc.ProcessEvent(row.XML, event, kTipoLocal); !err.ok()) return Fail("MYSQL: " + err.message());
        for (const auto& plugin : loc.EventPlugins) {
          if (Result<std::string> r = plugin->PostEventoMySql(hookArgs); !r.ok()) {
            return Fail("PostEventoMySql: " + r.error().message());
          }
        }
        return Error();
      },
      [&] {
        Error marked = loc.MySQL.MarkEventAsProcessed(row.ID);
        if (marked.ok()) loc.NoteLocalApplied();  // a sending run waiting for it takes it now
        return marked;
      });
}

void runLocal(Location& loc) {
  TakeParkedLocalFailure(loc);
  for (;;) {
    Result<std::vector<LocalEvent>> batch = loc.MySQL.GetNotProcessedEvents();
    if (!batch) {
      ReportError(batch.error());
      return;
    }
    if (batch->empty()) return;
    for (const LocalEvent& row : *batch)
      if (!processOne(loc, row)) return;
  }
}

}  // namespace

void ProcessLocalEvents(const std::string& apikey, LocationRegistry& locations) {
  RunExclusive(locations, apikey, RunSlot::Local, runLocal);
}

}  // namespace zurt
