// The `app` module of a worker process: the configuration (`vip` store and
// the decoded `Config`), the registry of running locations and their
// start-up, and the registry edits of the HTTP API.
//
// One App per process (TheApp() for the programs; tests make their own,
// each working in its own folder). StartLocations runs once on the main
// thread before any routine or request starts. Afterwards the registry is
// read by the engine's schedulers and the HTTP handlers and edited by the
// HTTP handlers: readers take Locations() snapshots; every edit, and every
// HTTP read that must not interleave with an edit, holds EditLock(). One
// location starts at a time (a start lock inside StartLocation).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/config_store.h"
#include "location/location.h"
#include "utils/errors.h"

namespace zurt {

// API key -> running location. Locations are shared pointers: one removed
// through the API stays alive until its last user lets go.
class LocationRegistry {
 public:
  std::shared_ptr<Location> Get(const std::string& apiKey) const;
  std::vector<std::pair<std::string, std::shared_ptr<Location>>> Snapshot() const;
  void Put(const std::string& apiKey, std::shared_ptr<Location> location);  // replaces
  std::shared_ptr<Location> Remove(const std::string& apiKey);              // the removed one, if any
  size_t Size() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<Location>> byKey_;
};

class App {
 public:
  // Creates ./status (0755) in the working directory when it is missing.
  App();

  Error OpenConfig();
  // OpenConfig, then every CIA in order, each retried every 10 s for 60 s.
  Error StartLocations();
  // Starts one location and registers it.
  Error StartLocation(const CIA& cia);

  // Registry edits of the HTTP API; callers hold EditLock().
  Error CreateLocation(CIA cia);
  Error RemoveLocation(const CIA& cia);
  Error UpdateLocation(CIA cia);

  LocationRegistry& Locations() { return locations_; }
  const config& Config() const { return config_; }
  std::mutex& EditLock() { return editMu_; }

  // ... private members are the implementer's.
 private:
  // The steps of StartLocation up to registration; the location is not registered.
  Result<std::shared_ptr<Location>> startLocation(const CIA& cia);
  // Appends the entry of `cia` to the `cias` list of the file and reloads Config.
  Error saveLocation(const CIA& cia);
  // A running location under the same key lends its plug-in paths.
  void choosePlugins(CIA& cia) const;
  Error reloadConfig();
  // A top-level text setting of the file beyond the decoded record ("downloadhost").
  std::string setting(const std::string& key) const;

  std::unique_ptr<ConfigStore> vip_;
  config config_;
  LocationRegistry locations_;
  std::mutex editMu_;
  std::mutex startMu_;
};

App& TheApp();

// Whether `path` exists: true when it can be examined, false when it does
// not exist, an error when examining it fails for another reason.
Result<bool> pathOrFileExists(const std::string& path);

}  // namespace zurt
