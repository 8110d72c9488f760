#include "app/worker_start.h"

#include <memory>
#include <string>

#include "platform/signals.h"
#include "plugin-interface/location_plugin.h"
#include "utils/errors.h"
#include "utils/log.h"

namespace zurt {

Result<StartedWorker> StartWorker(ProcessRole role) {
  const char* service = ServiceName(role);
  EnsureLogDir();
  IgnoreFileSizeSignal();
  // An empty host only installs the watcher.
  WatchPluginForTermination(std::shared_ptr<PluginHost>());
  static ProcessRecordWriter* self = new ProcessRecordWriter(service);
  OnTerminationSignalFirst([service](int) {
    self->Remove();
    LogService(service, "Servicio Detenido");
  });

  LogService(service, "Iniciando Ubicaciones...");
  App& app = TheApp();
  app.SetRole(role);
  if (Error err = app.StartLocations(); !err.ok()) {
    // Already in the error log; the service shows it in its process log.
    WriteExitReason(service, err.message());
    return err;
  }
  return StartedWorker{app, *self};
}

}  // namespace zurt
