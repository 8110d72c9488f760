// Starting the event plug-ins of a location, and ending them with the worker.
//
// StartLocationPlugin starts the plug-in at `path` for the location
// `locationName`: it checks that the path exists, starts the program with
// `dirDBF` as its one argument, waits for the handshake (at most
// `handshakeLimit`), then calls SetConfigActivex(dirDBF) and
// SetConfigMySQL(config). Each failure is reported with CtlError and
// returned as the error of this attempt:
//   "[NAME] No se encontro el plugin configurado: ERR"  the path does not exist
//   "[NAME] Error al buscar el plugin: ERR"             it cannot be examined
//   the host's error                                    start or handshake failed
//   the plug-in's error, unchanged                      a SetConfig call failed
// On success the returned plug-in is the location's EventPlugin; the process
// lives as long as that object. On failure the process, if started, is ended.
//
// Every plug-in is put under the termination watcher before its process
// starts: when the worker receives an interrupt or termination signal, the
// watcher kills every plug-in process still running and then ends the
// worker with status 128 + the signal number, as the signal would have.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "plugin-interface/event_plugin.h"
#include "plugin-interface/plugin_host.h"
#include "plugin-interface/protocol.h"

namespace zurt {

Result<std::shared_ptr<EventPlugin>> StartLocationPlugin(
    const std::string& locationName, const std::string& path, const std::string& dirDBF, const ConfigMYSQL& config,
    std::chrono::milliseconds handshakeLimit = kPluginHandshakeLimit);

// Puts a plug-in under the termination watcher (installed on first use).
// The watcher holds it weakly: a plug-in already destroyed is skipped.
void WatchPluginForTermination(const std::shared_ptr<PluginHost>& host);

}  // namespace zurt
