// zurtsync-eventos: the event-engine worker.
//
// Starts every configured location, then drives the per-location routines
// from two schedulers (remote; local and sending) that tick every 10 s on
// workers as many as the MySQL connection budget, and
// prunes old logs at start and at every local midnight on the main thread.
// It keeps status/procesos/zurtsync-eventos.json (utils/process_record.h):
// its pid, its start and the time of the last scheduler tick, so that
// `zurtsync status` and the metrics can tell a dead engine from an idle one.
// It never ends by itself: the service program stops it with a termination
// signal, and a clean stop leaves one services-log line. Exit codes: 0 after "version"; 1 when the locations cannot be
// started; 128 + the signal number after an interrupt or termination
// signal, once every status file is on disk and the location's plug-in
// processes have been killed.
#include <algorithm>
#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>

#include "app/worker_start.h"
#include "platform/signals.h"
#include "server/daily_logs.h"
#include "server/routines/routines.h"
#include "server/routines/run_support.h"
#include "server/run_pool.h"
#include "server/scheduler.h"
#include "utils/db_mysql.h"
#include "utils/log.h"

namespace {

constexpr const char* kService = "zurtsync-eventos";

}  // namespace

int main(int argc, char** argv) {
  if (zurt::PrintedVersion(argc, argv)) return 0;
  zurt::Result<zurt::StartedWorker> started = zurt::StartWorker(zurt::ProcessRole::Engine);
  if (!started.ok()) return 1;
  zurt::App& app = started->app;
  zurt::ProcessRecordWriter& self = started->record;

  zurt::SetDigestInterval(std::chrono::seconds(app.Config().DigestIntervalSeconds));

  // Before everything else: a clean stop puts every status file on disk, as
  // the end of a run would.
  zurt::OnTerminationSignalFirst([&app](int) {
    for (const auto& [apikey, location] : app.Locations().Snapshot()) zurt::FlushStatus(*location);
  });

  // The runs get as many workers as the process has MySQL connections
  // (mysql.maxconns), split between the two schedulers: remote runs wait
  // on the ERP's automation object, which takes one call at a time, and
  // on workers of their own they never hold up applying and sending. Never
  // destroyed: the process ends without unwinding.
  const int budget = zurt::MySQLMaxConns();
  auto* remoteRuns = new zurt::RunPool(std::max(1, budget / 2));
  auto* localRuns = new zurt::RunPool(std::max(1, budget - budget / 2));
  zurt::LogService(kService, "Iniciando Rutina de procesar eventos remotos...");
  const auto heartbeat = [&self] { self.Tick(); };
  std::jthread remote([&app, remoteRuns, heartbeat](std::stop_token stop) {
    zurt::RemoteScheduler(stop, app.Locations(), *remoteRuns, zurt::kTickPeriod, heartbeat);
  });
  zurt::LogService(kService, "Iniciando Rutina de procesar eventos locales...");
  std::jthread local([&app, localRuns, heartbeat](std::stop_token stop) {
    zurt::LocalScheduler(stop, app.Locations(), *localRuns, zurt::kTickPeriod, heartbeat);
  });
  zurt::LogService(kService, "Servicio Arrancado");

  zurt::DailyLoop(std::stop_token());
  return 0;
}
