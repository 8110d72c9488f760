// zurtsync-eventos: the event-engine worker.
//
// Starts every configured location, then drives the per-location routines
// from two schedulers (remote; local and sending) that tick every 10 s, and
// prunes old logs at start and at every local midnight on the main thread.
// It never ends by itself: the service program stops it with a termination
// signal. Exit codes: 0 after "version"; 1 when the locations cannot be
// started; 128 + the signal number after an interrupt or termination
// signal, once the location's plug-in processes have been killed.
#include <cstdio>
#include <cstdlib>
#include <stop_token>
#include <string>
#include <thread>

#include "app/app.h"
#include "platform/signals.h"
#include "server/daily_logs.h"
#include "server/scheduler.h"
#include "utils/errors.h"
#include "utils/log.h"

namespace {

constexpr const char* kService = "zurtsync-eventos";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "version") {
    std::fputs("3.0.2\n", stdout);
    return 0;
  }
  zurt::EnsureLogDir();
  // A status or log write past a file-size limit is an error the code handles.
  zurt::IgnoreFileSizeSignal();
  zurt::LogService(kService, "Iniciando Ubicaciones...");
  zurt::App& app = zurt::TheApp();
  app.SetServiceName(kService);
  if (zurt::Error err = app.StartLocations()) {
    zurt::CtlError(err);
    return 1;
  }

  // The plug-in watcher (installed while the plug-ins started) kills them
  // and ends the process on a signal; this handler runs after it and ends
  // a worker that has no plug-ins the same way.
  zurt::OnTerminationSignal([](int signal) {
    std::fflush(nullptr);
    std::_Exit(128 + signal);
  });

  zurt::LogService(kService, "Iniciando Rutina de procesar eventos remotos...");
  std::jthread remote([&app](std::stop_token stop) { zurt::RemoteScheduler(stop, app.Locations()); });
  zurt::LogService(kService, "Iniciando Rutina de procesar eventos locales...");
  std::jthread local([&app](std::stop_token stop) { zurt::LocalScheduler(stop, app.Locations()); });
  zurt::LogService(kService, "Servicio Arrancado");

  zurt::DailyLoop(std::stop_token());
  return 0;
}
