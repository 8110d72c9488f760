// The order of registry reads and edits in the HTTP worker.
//
// An edit (create, update, remove) holds the App's EditLock and, for its
// whole length, the readers' lock exclusively; a read holds the readers'
// lock shared. No read sees half of an edit (an update is a removal
// followed by a creation), and reads, one per posted event, run side by
// side instead of queueing on one mutex.
//
//   { RegistryRead read; location = app.Locations().Get(key); }
//   { RegistryEdit edit(app); ...check...; app.UpdateLocation(cia); }
#pragma once

#include <mutex>
#include <shared_mutex>

#include "app/app.h"

namespace zurt {

// The readers' lock of the process's registry.
std::shared_mutex& RegistryReaders();

class RegistryRead {
 public:
  RegistryRead() : lock_(RegistryReaders()) {}

 private:
  std::shared_lock<std::shared_mutex> lock_;
};

class RegistryEdit {
 public:
  explicit RegistryEdit(App& app) : edit_(app.EditLock()), readers_(RegistryReaders()) {}

 private:
  std::lock_guard<std::mutex> edit_;  // taken first, so edits queue here and not on readers_
  std::lock_guard<std::shared_mutex> readers_;
};

}  // namespace zurt
