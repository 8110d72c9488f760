/*
 * Keeps the locations in a map ordered by key, read under the shared lock and changed under the
 * exclusive one. Edits move the outgoing pointer out of the map before the lock is released, so
 * dropping it never runs a Location's destructor under the lock.
 */
#include "location/location_registry.h"

#include "base/ascii.h"

namespace zurt {

std::shared_ptr<Location> LocationRegistry::Get(const std::string& apiKey) const {
  ReaderLock lock(mu_);
  auto it = byKey_.find(apiKey);
  return it == byKey_.end() ? nullptr : it->second;
}

std::vector<std::pair<std::string, std::shared_ptr<Location>>> LocationRegistry::Snapshot() const {
  ReaderLock lock(mu_);
  return {byKey_.begin(), byKey_.end()};
}

void LocationRegistry::Put(const std::string& apiKey, std::shared_ptr<Location> location) {
  std::shared_ptr<Location> replaced;
  {
    WriterLock lock(mu_);
    // For a new key, operator[] first makes a null entry, so `replaced` stays null.
    replaced = std::exchange(byKey_[apiKey], std::move(location));
  }
  // `replaced` may be the last owner: its pool and plug-ins close here, outside the lock.
}

std::shared_ptr<Location> LocationRegistry::Remove(const std::string& apiKey) {
  WriterLock lock(mu_);
  auto it = byKey_.find(apiKey);
  if (it == byKey_.end()) return nullptr;
  std::shared_ptr<Location> removed = std::move(it->second);
  byKey_.erase(it);
  return removed;
}

void LocationRegistry::Replace(const std::string& oldKey, const std::string& newKey,
                               std::shared_ptr<Location> location) {
  std::shared_ptr<Location> old, replaced;
  {
    WriterLock lock(mu_);
    // An absent `oldKey` makes this a plain Put; equal keys are erased first, then entered anew.
    if (auto it = byKey_.find(oldKey); it != byKey_.end()) {
      old = std::move(it->second);
      byKey_.erase(it);
    }
    replaced = std::exchange(byKey_[newKey], std::move(location));
  }
  // The last owner of what left closes its pool and ends its plug-ins here, outside the lock.
}

bool LocationRegistry::NameTaken(const std::string& name, const std::string& exceptKey) const {
  ReaderLock lock(mu_);
  // A linear scan; `exceptKey` lets a location keep its own name, and null entries are passed
  // over.
  for (const auto& [key, location] : byKey_)
    if (key != exceptKey && location && EqualFold(location->Name(), name)) return true;
  return false;
}

size_t LocationRegistry::Size() const {
  ReaderLock lock(mu_);
  return byKey_.size();
}

}  // namespace zurt
