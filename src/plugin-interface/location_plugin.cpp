/*
 * Brings a plug-in up in a fixed order: path check, host creation, registration with a
 * process-wide watcher, handshake, then the two configuration calls. The client returned on
 * success holds the strong reference to the host. An early return drops that reference, so the
 * host's destructor ends the process.
 */
#include "plugin-interface/location_plugin.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

#include "base/mutex.h"
#include "platform/signals.h"
#include "plugin-interface/rpc_client.h"

namespace zurt {
namespace {

struct Watcher {
  Mutex mu;
  std::vector<std::weak_ptr<PluginHost>> hosts GUARDED_BY(mu);
  bool installed GUARDED_BY(mu) = false;

  // Works on a copy so that hosts are killed without holding mu. _Exit runs no static destructors
  // or atexit handlers, hence the explicit flushes before it. Signal 15 gives status 143.
  void KillAllAndExit(int signal) {
    std::vector<std::weak_ptr<PluginHost>> copy;
    {
      MutexLock lock(mu);
      copy = hosts;
    }
    for (auto& weak : copy)
      if (auto host = weak.lock()) host->Kill();
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(128 + signal);
  }
};

Watcher& TheWatcher() {
  static Watcher* w = new Watcher;  // never destroyed: the signal thread may use it at exit
  return *w;
}

}  // namespace

void WatchPluginForTermination(const std::shared_ptr<PluginHost>& host) {
  Watcher& w = TheWatcher();
  MutexLock lock(w.mu);
  // Plug-ins that were restarted leave expired entries behind; dropping them here keeps the list
  // from growing.
  std::erase_if(w.hosts, [](const std::weak_ptr<PluginHost>& h) { return h.expired(); });
  w.hosts.push_back(host);
  if (!w.installed) {
    w.installed = true;
    OnTerminationSignal([&w](int signal) { w.KillAllAndExit(signal); });
  }
}

Result<std::shared_ptr<EventPlugin>> StartLocationPlugin(const std::string& locationName, const std::string& path,
                                                         const std::string& dirDBF, const ConfigMYSQL& config,
                                                         std::chrono::milliseconds handshakeLimit) {
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(path, ec);
  // A missing path can also set ec, so this test comes before the general one.
  if (st.type() == std::filesystem::file_type::not_found) {
    return CtlError(Fail("[" + locationName + "] No se encontro el plugin configurado: " + path + ": " + ec.message()));
  }
  if (ec) return CtlError(Fail("[" + locationName + "] Error al buscar el plugin: " + path + ": " + ec.message()));

  auto host = std::make_shared<PluginHost>(PluginCommand{path, {dirDBF}});
  // If a signal marks the host dead before Connect runs, Connect returns that error and starts
  // nothing.
  WatchPluginForTermination(host);
  if (Error e = host->Connect(handshakeLimit); !e.ok()) return CtlError(e);

  auto plugin = std::make_shared<EventPluginRPCClient>(host);
  if (Result<std::string> r = plugin->SetConfigActivex(dirDBF); !r.ok()) return CtlError(r.error());
  if (Result<std::string> r = plugin->SetConfigMySQL(config); !r.ok()) return CtlError(r.error());
  return std::shared_ptr<EventPlugin>(plugin);
}

}  // namespace zurt
