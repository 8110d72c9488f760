// ProcesRemoteEvents: the other branches' events, fetched from the cloud
// service after `LastID` and applied to the MySQL mirror and to the ERP,
// through one automation object made for the run and released at its end.
#include <string>

#include "erp/activex.h"
#include "qelvan/qelvan.h"
#include "erp/razad.h"
#include "store/status.h"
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

// Applies one remote event on both sides, with all four plug-in hooks;
// false ends the run.
bool applyOne(Location& loc, const data& record) {
  if (TakeParked(loc, StatusSide::Received, record.Id, record.Info1)) return true;
  const bool applied = RunEvent(
      loc, kRemoteRoutine, record.Id, record.Info1,
      [&](EventXML& event) {
        const EventPluginArgs args{kTipoRemoto, event.Type, record.Info1};
        for (const auto& plugin : loc.EventPlugins) {
          if (Result<std::string> r = plugin->PreEventoMySql(args); !r.ok()) {
            return Fail("PreEventoMySql: " + r.error().message());
          }
          if (Result<std::string> r = plugin->PreEventoActivex(args); !r.ok()) {
            return Fail("PreEventoActivex: " + r.error().message());
          }
        }
        // Each side edits its own copy of the parsed document.
        if (Error err = loc.ProcessEvent(record.Info1, event, kTipoRemoto); !err.ok()) {
          return Fail("MYSQL: " + err.message());
        }
        if (Error err = loc.Activex->ProcessEvent(event, kTipoRemoto); !err.ok()) {
          return Fail("ACTIVEX: " + err.message());
        }
        for (const auto& plugin : loc.EventPlugins) {
          if (Result<std::string> r = plugin->PostEventoMySql(args); !r.ok()) {
            return Fail("PostEventoMySql: " + r.error().message());
          }
          if (Result<std::string> r = plugin->PostEventoActivex(args); !r.ok()) {
            return Fail("PostEventoActivex: " + r.error().message());
          }
        }
        return Error();
      },
      [] { return Error(); });
  if (!applied) return false;
  loc.Qelvan->LastID = std::to_string(record.Id);
  return RecordSuccess(loc, StatusSide::Received, record.Id);
}

void runRemote(Location& loc) {
  // The file must hold every event applied so far before another is applied:
  // it is where a restart takes up again.
  if (!StatusRecorded(loc, loc.Status->WritePending())) return;
  for (;;) {
    Result<EventGET> answer = loc.Qelvan->GetEvents();
    if (!answer) {
      ReportError(answer.error());
      return;
    }
    if (answer->Data.empty()) return;
    for (const data& record : answer->Data)
      if (!applyOne(loc, record)) return;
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
