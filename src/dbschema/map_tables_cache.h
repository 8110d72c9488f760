// The loaded schemas of a process, one per set of schema documents.
//
// Locations of one installation load the same documents from the same
// cloud, and a map is only read once loaded: they share one instead of
// holding a copy each (with hundreds of locations the copies were the
// larger part of a worker's memory). A map lives while some location holds
// it; the cache keeps it weakly. Safe for concurrent use.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "dbschema/map_tables.h"
#include "utils/errors.h"

namespace zurt {

class MapTablesCache {
 public:
  // The map SchemaReconciler::LoadMap merges from `schemas`: the one already
  // handed out for the same documents while it is held, else a new one. A
  // document that does not parse is LoadMap's error, and nothing is kept.
  Result<SharedMapTables> Load(const std::vector<std::string>& schemas);

 private:
  Mutex mu_;
  std::map<std::vector<std::string>, std::weak_ptr<const MapTables>> loaded_ GUARDED_BY(mu_);
};

}  // namespace zurt
