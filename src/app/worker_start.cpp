/*
 * Performs the steps both workers need before their own work, in an order that matters: the
 * handlers and the process record are in place before StartLocations runs, so a stop during it
 * still removes the record.
 */
#include "app/worker_start.h"

#include <cstdio>
#include <memory>
#include <string>

#include "base/version.h"
#include "platform/signals.h"
#include "plugin-interface/location_plugin.h"
#include "utils/errors.h"
#include "utils/log.h"

namespace zurt {

bool PrintedVersion(int argc, char** argv) {
  if (argc <= 1 || std::string(argv[1]) != "version") return false;
  std::fputs((std::string(kVersion) + "\n").c_str(), stdout);
  return true;
}

Result<StartedWorker> StartWorker(ProcessRole role) {
  const char* service = ServiceName(role);
  EnsureLogDir();
  IgnoreFileSizeSignal();
  // An empty host only installs the watcher.
  WatchPluginForTermination(std::shared_ptr<PluginHost>());
  // Being static, it is reachable from the handler below without a capture; it is never deleted,
  // so later signals still find it.
  static ProcessRecordWriter* self = new ProcessRecordWriter(service);
  OnTerminationSignalFirst([service](int) {
    self->Remove();
    LogService(service, "Servicio Detenido");
  });

  LogService(service, "Iniciando Ubicaciones...");
  App& app = TheApp();
  app.SetRole(role);
  if (Error err = app.StartLocations(); !err.ok()) {
    ReportError(err);
    return err;
  }
  return StartedWorker{app, *self};
}

}  // namespace zurt
