/*
 * Looks the document list up under one lock and merges a new map only when no live one is found.
 */
#include "dbschema/map_tables_cache.h"

#include "dbschema/dbschema.h"

namespace zurt {

Result<SharedMapTables> MapTablesCache::Load(const std::vector<std::string>& schemas) {
  // Held through the merge too: two locations starting together with the same documents build one
  // map.
  MutexLock lock(mu_);
  if (auto found = loaded_.find(schemas); found != loaded_.end()) {
    if (SharedMapTables held = found->second.lock()) return held;
  }
  LoadMapResult built = SchemaReconciler::LoadMap(schemas);
  if (!built.err.ok()) return built.err;
  auto map = std::make_shared<const MapTables>(std::move(built.mapTables));
  // Maps no location holds any more (documents since replaced) go.
  std::erase_if(loaded_, [](const auto& entry) { return entry.second.expired(); });
  loaded_[schemas] = map;
  return SharedMapTables(map);
}

}  // namespace zurt
