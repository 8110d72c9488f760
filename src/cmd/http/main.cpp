// zurtsync-http: the worker that takes the ERP's event documents and
// manages the locations over HTTP.
//
// Starts every configured location, then serves the API on ":" + portsrv
// until it is stopped from outside; a clean stop leaves one services-log
// line. Its pid and start are in status/procesos/zurtsync-http.json
// (utils/process_record.h). Exit codes: 0 after "version"; 1 when
// the locations cannot be started or the port cannot be opened; 128 + the
// signal number after an interrupt or termination signal, once the
// plug-in processes have been killed.
#include <cstdio>
#include <cstdlib>

#include "app/worker_start.h"
#include "routes/router.h"
#include "routes/routes.h"
#include "utils/errors.h"
#include "utils/log.h"

namespace {

constexpr const char* kService = "zurtsync-http";

// Ends the process without running destructors: request and plug-in
// threads may still be working, and every log line is already written.
[[noreturn]] void exitNow(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  if (zurt::PrintedVersion(argc, argv)) return 0;
  zurt::Result<zurt::StartedWorker> started = zurt::StartWorker(zurt::ProcessRole::HttpWorker);
  if (!started.ok()) exitNow(1);
  zurt::App& app = started->app;

  zurt::LogService(kService, "Iniciando router http");
  static zurt::Router router(app);  // never destroyed: see exitNow
  if (zurt::Error err = router.ListenAndServe(":" + app.Config().PortSrv); !err.ok()) {
    zurt::LogService(kService, "No se pudo iniciar router " + err.message());
    zurt::ReportError(err);
    exitNow(1);
  }
  exitNow(0);
}
