// zurtsync-http: the worker that takes the ERP's event documents and
// manages the locations over HTTP.
//
// Starts every configured location, then serves the API on ":" + portsrv
// until it is stopped from outside; a clean stop leaves one services-log
// line. Its pid and start are in status/procesos/zurtsync-http.json
// (utils/process_record.h). Exit codes: 0 after "version" or help; 2 for
// an unknown option (utils/command_line.h); 1 when
// the locations cannot be started or the port cannot be opened; 128 + the
// signal number after an interrupt or termination signal, once the
// plug-in processes have been killed.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/worker_start.h"
#include "routes/router.h"
#include "routes/routes.h"
#include "utils/command_line.h"
#include "utils/errors.h"
#include "utils/log.h"
#include "utils/repeat.h"

namespace {

constexpr const char* kService = "zurtsync-http";
// What the usage says the worker does.
constexpr const char* kWhat =
    "Sin argumento inicia las ubicaciones configuradas y atiende la API local del ERP en el puerto portsrv;\n"
    "el servicio zurtsync lo arranca en su carpeta.";

// Ends the process without running destructors: request and plug-in
// threads may still be working, and every log line is already written.
[[noreturn]] void exitNow(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> done =
          zurt::WorkerCommandLine(kService, kWhat, std::vector<std::string>(argv + 1, argv + argc)))
    return *done;
  zurt::Result<zurt::StartedWorker> started = zurt::StartWorker(zurt::ProcessRole::HttpWorker);
  if (!started.ok()) exitNow(1);
  zurt::App& app = started->app;
  zurt::ProcessRecordWriter& self = started->record;

  // The process record names the locations running here, also those the
  // API registers or removes later.
  self.SetLocations(app.RunningNames());
  static std::jthread publish([&app, &self](std::stop_token stop) {  // never joined: see exitNow
    zurt::RepeatUntilStopped(stop, zurt::App::kFollowConfigEvery,
                             [&app, &self] { self.SetLocations(app.RunningNames()); });
  });

  zurt::LogService(kService, "Iniciando router http");
  static zurt::Router router(app);  // never destroyed: see exitNow
  if (zurt::Error err = router.ListenAndServe(":" + app.Config().PortSrv); !err.ok()) {
    zurt::LogService(kService, "No se pudo iniciar router " + err.message());
    zurt::ReportError(err);
    zurt::WriteExitReason(kService, "No se pudo iniciar router " + err.message());
    exitNow(1);
  }
  exitNow(0);
}
