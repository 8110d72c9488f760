// ProcesRemoteEvents: the other branches' events, fetched from the cloud
// service after `LastID` and applied to the MySQL mirror and to the ERP,
// through one automation object made for the run and released at its end.
#include <chrono>
#include <source_location>
#include <string>

#include "location/activex.h"
#include "location/qelvan.h"
#include "location/razad.h"
#include "location/status.h"
#include "plugin-interface/event_plugin.h"
#include "server/routines/parked.h"
#include "server/routines/routines.h"
#include "server/routines/run_support.h"
#include "utils/log.h"

namespace zurt {
namespace {

// A failed step of remote event `id`: recorded in the `received` section
// and posted only when the status does not already name this id.
void recordRemoteFailure(Location& loc, int64_t id, const std::string& message,
                         std::source_location where = std::source_location::current()) {
  RecordFailure(loc, StatusSide::Received, id, message, where);
}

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

// Applies one remote event on both sides; false ends the run.
bool applyOne(Location& loc, const data& record) {
  if (TakeParked(loc, StatusSide::Received, record.Id, record.Info1)) return true;
  PrintEventLine(loc.Name, "Procesando Evento Remoto", record.Id);
  Result<EventXML> event = ParseEventXML(record.Info1);
  if (!event) {
    CtlError(event.error());
    return false;
  }
  const ZonedTime generado = GeneradoFromTime(event->Time);
  const std::string idEvento = std::to_string(record.Id);
  LogEventProcessing(loc.Name, kTipoRemoto, idEvento, event->Type, event->Ref, generado);

  const EventPluginArgs args{kTipoRemoto, event->Type, record.Info1};
  const auto start = std::chrono::steady_clock::now();
  const std::string suffix = " eventID remote: " + idEvento;

  for (const auto& plugin : loc.EventPlugins) {
    if (Result<std::string> r = plugin->PreEventoMySql(args); !r) {
      recordRemoteFailure(loc, record.Id, "PreEventoMySql: " + r.error().message() + suffix);
      return false;
    }
    if (Result<std::string> r = plugin->PreEventoActivex(args); !r) {
      recordRemoteFailure(loc, record.Id, "PreEventoActivex: " + r.error().message() + suffix);
      return false;
    }
  }
  // Each side edits its own copy of the document parsed above.
  if (Error err = loc.ProcessEvent(record.Info1, *event, kTipoRemoto)) {
    recordRemoteFailure(loc, record.Id, "MYSQL: " + err.message() + suffix);
    return false;
  }
  if (Error err = loc.Activex->ProcessEvent(*event, kTipoRemoto)) {
    recordRemoteFailure(loc, record.Id, "ACTIVEX: " + err.message() + suffix);
    return false;
  }
  for (const auto& plugin : loc.EventPlugins) {
    if (Result<std::string> r = plugin->PostEventoMySql(args); !r) {
      recordRemoteFailure(loc, record.Id, "PostEventoMySql: " + r.error().message() + suffix);
      return false;
    }
    if (Result<std::string> r = plugin->PostEventoActivex(args); !r) {
      recordRemoteFailure(loc, record.Id, "PostEventoActivex: " + r.error().message() + suffix);
      return false;
    }
  }

  PrintEventLine(loc.Name, "Evento Remoto Procesado", record.Id);
  LogEventProcessed(loc.Name, kTipoRemoto, idEvento, event->Type, event->Ref, generado,
                    ZonedTime::Local(Clock::now()), std::chrono::steady_clock::now() - start);
  loc.Qelvan->LastID = idEvento;
  loc.Status->SetReceivedSuccess(record.Id);
  if (loc.Status->GetLastFailReceivedID() != 0) {
    loc.Status->SetReceivedFailure(0, "");
    loc.Qelvan->PostStatus(loc.Status->GetJSON());
  }
  return true;
}

void runRemote(Location& loc) {
  for (;;) {
    Result<EventGET> answer = loc.Qelvan->GetEvents();
    if (!answer) {
      CtlError(answer.error());
      return;
    }
    if (answer->Data.empty()) return;
    for (const data& record : answer->Data)
      if (!applyOne(loc, record)) return;
    loc.Status->SetReceivedFailure(0, "");
    loc.Qelvan->PostStatus(loc.Status->GetJSON());
  }
}

// Closes, detaches and releases the run's object. Each step is guarded on
// its own so that a failure of one never skips the next.
void releaseProcessor(Location& loc, const std::shared_ptr<EventProcessor>& erp) {
  RecoverError([&] {
    if (Error err = erp->CloseDatabases()) CtlError(err);
  });
  RecoverError([&] {
    // Detached before it is released, so nothing can reach a released object.
    if (loc.Activex->EventProcessor() == erp) loc.Activex->Attach(nullptr);
    erp->Release();
  });
}

}  // namespace

void ProcesRemoteEvents(const std::string& apikey, LocationRegistry& locations) {
  RunExclusive(locations, apikey, &Location::TryUseProcRemoteBusy, &Location::ReleaseProcRemoteBusy,
               [](Location& loc) {
                 if (!loc.Activex) {
                   CtlError(Fail("[" + loc.Name + "] sin enlace con el ERP"));
                   return;
                 }
                 Result<std::shared_ptr<EventProcessor>> made = newProcessor(*loc.Activex);
                 if (!made) {
                   CtlError(made.error());
                   return;
                 }
                 // Closed, released and detached on every way out, before the busy flag.
                 std::shared_ptr<EventProcessor> erp = std::move(*made);
                 ScopeExit cleanup([&] { releaseProcessor(loc, erp); });
                 loc.Activex->Attach(erp);
                 runRemote(loc);
               });
}

}  // namespace zurt
