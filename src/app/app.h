// The `app` module of a worker process: the configuration (`vip` store and
// the decoded `Config`), the registry of running locations and their
// start-up, and the registry edits of the HTTP API.
//
// One App per process (TheApp() for the programs; tests make their own,
// each working in its own folder). StartLocations runs once on the main
// thread before any routine or request starts. Afterwards the registry is
// read by the engine's schedulers and the HTTP handlers and edited by the
// HTTP handlers. Every edit, from the handler's registry check to its end,
// holds EditLock(), so edits run one at a time; a location is started
// without any lock that readers take, and only its entry into the registry
// (LocationRegistry's own lock, held for a map update) is seen by them.
// One location starts at a time (a start lock inside StartLocation).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/config_store.h"
#include "app/shared_download.h"
#include "base/mutex.h"
#include "dbschema/map_tables_cache.h"
#include "location/location.h"
#include "location/location_registry.h"
#include "utils/errors.h"

namespace zurt {

// What the process that holds the App does: it chooses the name the App
// logs under and whether start-up takes over the status files (only the
// engine writes them after start-up).
enum class ProcessRole { Supervisor, HttpWorker, Engine };
// "zurtsync", "zurtsync-http", "zurtsync-eventos".
const char* ServiceName(ProcessRole role);

class App {
 public:
  // Creates ./status (0755) in the working directory when it is missing.
  App();

  // Reads the configuration and the installation's id (instalacion.id,
  // created when missing) from the working directory.
  Error OpenConfig();
  // OpenConfig, then every CIA in order, each retried every 10 s for 60 s.
  // A CIA whose database another installation owns is skipped, with an
  // error-log line naming both installations; the others still start.
  Error StartLocations();
  // Starts one location and registers it.
  Error StartLocation(const CIA& cia);

  // Registry edits of the HTTP API; callers hold EditLock(). A created
  // location is never the hub.
  Error CreateLocation(CIA cia) REQUIRES(editMu_);
  Error RemoveLocation(const CIA& cia) REQUIRES(editMu_);
  // Replaces the location registered under `apiKey` by one started from
  // `cia` (whose key may differ), keeping the plug-ins and the hub flag of
  // the one it replaces. The new location starts first; if it cannot, the
  // old one stays as it was. The file's entries under `apiKey` give way to
  // the new entry in one rewrite.
  Error UpdateLocation(const std::string& apiKey, CIA cia) REQUIRES(editMu_);
  // The process's role; set by main before StartLocations.
  void SetRole(ProcessRole role) { role_ = role; }

  // This installation's id, loaded by OpenConfig; see app/installation_id.h.
  const std::string& InstallationID() const { return installationID_; }
  // The id of the installation that owns the database `name` when that is
  // another installation; nullopt when it is this one, nobody, or there is
  // no such database yet.
  Result<std::optional<std::string>> ForeignOwner(const std::string& name) const;

  LocationRegistry& Locations() { return locations_; }
  const config& Config() const { return config_; }
  // The `adminhosts` setting as last loaded; safe to call while an edit runs.
  std::vector<std::string> AdminHosts() const;
  Mutex& EditLock() RETURN_CAPABILITY(editMu_) { return editMu_; }

  // ... private members are the implementer's.
 private:
  // Whether another installation owns the database of `cia`; reports it
  // when it does.
  bool ownedElsewhere(const CIA& cia) const;
  // A services-log line when the MySQL server may lose commits
  // (store/server_durability.h); written at every start.
  void warnIfNotDurable() const;
  // The steps of StartLocation up to registration; the location is not registered.
  Result<std::shared_ptr<Location>> startLocation(const CIA& cia) REQUIRES(startMu_);
  // Appends the entry of `cia` to the `cias` list of the file and reloads Config.
  Error saveLocation(const CIA& cia);
  // Sets `cias`, rewrites the file and reloads Config.
  Error writeCias(ConfigTree cias);
  // A running location under the same key lends its plug-in paths.
  void choosePlugins(CIA& cia) const;
  Error reloadConfig();
  // A top-level text setting of the file beyond the decoded record ("downloadhost").
  std::string setting(const std::string& key) const;
  // The schema document `kind` ("base", "custom"): `downloaded`, or when the
  // download failed, the copy kept from an earlier start.
  Result<std::string> schemaOrCopy(const CIA& cia, const char* kind, Result<std::string> downloaded) const;

  std::unique_ptr<ConfigStore> vip_;
  config config_;
  std::string installationID_;
  LocationRegistry locations_;
  ProcessRole role_ = ProcessRole::Supervisor;
  Mutex editMu_;
  // Held while a location starts (startLocation): one start at a time.
  Mutex startMu_;
  // Locations loading the same schema documents share one map of them.
  MapTablesCache mapTables_;
  // Set while StartLocations runs: its locations fetch the base schema once.
  std::unique_ptr<SharedDownload> startupBase_ GUARDED_BY(startMu_);
  mutable Mutex adminHostsMu_;
  // A copy of config_.AdminHosts for readers outside the edit lock.
  std::vector<std::string> adminHosts_ GUARDED_BY(adminHostsMu_);
};

App& TheApp();

// Whether `path` exists: true when it can be examined, false when it does
// not exist, an error when examining it fails for another reason.
Result<bool> pathOrFileExists(const std::string& path);

}  // namespace zurt
