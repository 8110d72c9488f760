// The loaded schema of a location: table name -> column name -> Column.
// Built once per location start from the schema documents and then only
// read, by the MySQL applier and the ERP bridge; locations that load the
// same documents share one (see map_tables_cache.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace zurt {

struct Column {
  std::string Field;
  std::string Type;     // "char", "varchar", "decimal", "int", "date", ...
  int64_t Len = 0;      // length of char/varchar, precision of decimal
  int64_t Dec = 0;      // scale of decimal
  std::string Extra;    // SQL written after the type
  bool Ralign = false;  // right-align the value on the ERP side
};

using MapTables = std::map<std::string, std::map<std::string, Column>>;
// A loaded schema as the locations hold it: read-only, shared.
using SharedMapTables = std::shared_ptr<const MapTables>;

// The tables of `map`; none while it is not set.
inline const MapTables& TablesOf(const SharedMapTables& map) {
  static const MapTables kNone;
  return map ? *map : kNone;
}

}  // namespace zurt
