// The registry of running locations of one worker: API key -> location.
//
// Readers (the engine's schedulers, the HTTP handlers) and the edits of the
// HTTP API use it from any thread; a readers-writer lock guards the map and
// is held only for a lookup or a map update. Locations are shared pointers,
// so one removed or replaced stays alive until its last user lets go, and is
// released outside the lock.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "location/location.h"

namespace zurt {

// API key -> running location. Locations are shared pointers: one removed
// through the API stays alive until its last user lets go.
class LocationRegistry {
 public:
  // Compares `apiKey` with every key in constant time (it comes from clients).
  std::shared_ptr<Location> Get(const std::string& apiKey) const;
  std::vector<std::pair<std::string, std::shared_ptr<Location>>> Snapshot() const;
  void Put(const std::string& apiKey, std::shared_ptr<Location> location);  // replaces
  std::shared_ptr<Location> Remove(const std::string& apiKey);              // the removed one, if any
  // In one step: the entry under `oldKey` leaves and `location` enters under
  // `newKey`, so no reader sees neither of them.
  void Replace(const std::string& oldKey, const std::string& newKey, std::shared_ptr<Location> location);
  // Whether a location other than the one under `exceptKey` has the name
  // `name` (compared without regard to letter case, as database and file
  // names may be).
  bool NameTaken(const std::string& name, const std::string& exceptKey) const;
  size_t Size() const;

 private:
  mutable SharedMutex mu_;
  std::map<std::string, std::shared_ptr<Location>> byKey_ GUARDED_BY(mu_);
};

}  // namespace zurt
