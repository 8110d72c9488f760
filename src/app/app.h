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

#include <chrono>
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
  // Creates ./status (0700, platform/private_dir.h) in the working directory
  // when it is missing.
  App();

  // Reads the configuration and the installation's id (instalacion.id,
  // created when missing) from the working directory.
  Error OpenConfig();
  // OpenConfig, then every CIA in order, each retried every 10 s for 60 s.
  // A CIA whose database another installation owns is skipped, with an
  // error-log line naming both installations; the others still start. So
  // is a CIA whose cloud address would carry its key in clear
  // (app/cloud_link.h): no retry can change that. An error returned is
  // already in the error log, written once.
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

  // The engine's follow-up of configuration edits (app/follow_config.cpp):
  // reads the file again and brings the registry in line with its `cias`,
  // starting the locations added, stopping those removed and restarting
  // those whose entry changed, while the others keep running. A restarted
  // location starts once the runs of the one it replaces have ended; a
  // start that fails is tried again a minute later, one refused for
  // another installation's database only once its entry changes. Returns
  // the locations it stopped (their runs may still hold them). Called from
  // one thread, every kFollowConfigEvery.
  std::vector<std::shared_ptr<Location>> FollowConfig();
  static constexpr std::chrono::seconds kFollowConfigEvery{2};
  // The names of the running locations, sorted.
  std::vector<std::string> RunningNames() const;
  // The names of the configured locations as last loaded; safe to call
  // while an edit runs.
  std::vector<std::string> ConfiguredNames() const;
  // The configured names and those of any running location the file no
  // longer names, sorted, each once.
  std::vector<std::string> KnownNames() const;

  // This installation's id, loaded by OpenConfig; see app/installation_id.h.
  const std::string& InstallationID() const { return installationID_; }
  // The id of the installation that owns the database `name` when that is
  // another installation; nullopt when it is this one, nobody, or there is
  // no such database yet.
  Result<std::optional<std::string>> ForeignOwner(const std::string& name) const;

  LocationRegistry& Locations() { return locations_; }
  const config& Config() const { return config_; }
  // The `adminhosts` and `adminnames` settings as last loaded; safe to call
  // while an edit runs.
  std::vector<std::string> AdminHosts() const;
  std::vector<std::string> AdminNames() const;
  // The `permitirhttp` setting as last loaded; safe while an edit runs.
  bool PermitHttp() const;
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
  // Takes `decoded` as the loaded settings.
  void adopt(config decoded);
  // A top-level text setting of the file beyond the decoded record ("downloadhost").
  std::string setting(const std::string& key) const;
  // The schema document `kind` ("base", "custom"): `downloaded`, or when the
  // download failed, the copy kept from an earlier start.
  Result<std::string> schemaOrCopy(const CIA& cia, const char* kind, Result<std::string> downloaded) const;
  // The base schema installed beside the programs (kInstalledBaseSchema),
  // used when there is none from the download host (`why`); logged.
  Result<std::string> installedBaseSchema(const CIA& cia, const Error& why) const;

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
  // Copies of config_.AdminHosts, AdminNames, PermitirHttp and of the names
  // of config_.CIAS for readers outside the edit lock.
  std::vector<std::string> adminHosts_ GUARDED_BY(adminHostsMu_);
  std::vector<std::string> adminNames_ GUARDED_BY(adminHostsMu_);
  bool permitHttp_ GUARDED_BY(adminHostsMu_) = false;
  std::vector<std::string> configuredNames_ GUARDED_BY(adminHostsMu_);
  // What FollowConfig keeps between its calls.
  struct Follower;
  std::shared_ptr<Follower> follower_ GUARDED_BY(editMu_);
};

App& TheApp();

// The base schema document the package and the Windows setup install
// beside the programs: the base schema of a branch without `downloadhost`.
inline constexpr const char* kInstalledBaseSchema = "esquemazurt.json";
// Why a location whose schema documents define no table of the mirror is refused.
std::string NoSchemaText(const std::string& name);

// Whether `path` exists: true when it can be examined, false when it does
// not exist, an error when examining it fails for another reason.
Result<bool> pathOrFileExists(const std::string& path);

// The start's error for a location whose DBF directory is missing: the
// system's own text, which carries nothing from MySQL, so the HTTP API
// answers it as it is.
inline constexpr const char* kDirDBFMissing = "El directorio de la ubicacion no existe o no es accesible";

}  // namespace zurt
