// The ERP tables of a location's mirror as the server defines them, read
// from information_schema: each table's columns in order with their types,
// and its primary key. The system's own tables (the event queue, the parked
// events, the seed's progress...) and the seed's work tables are not ERP
// tables and are left out.
#pragma once

#include <string>
#include <vector>

#include "utils/db_mysql.h"
#include "utils/errors.h"

namespace zurt {

struct MirrorColumn {
  std::string Name;
  std::string Type;  // the server's data type in lower case: "char", "decimal", "date", ...
  int Scale = 0;     // digits after the point of a decimal
  bool Nullable = false;
};

struct MirrorTable {
  std::string Name;
  std::vector<MirrorColumn> Columns;
  std::vector<size_t> Key;  // positions in Columns of the primary key; empty when it has none
};

// The ERP tables of the database `db` points at, by name.
Result<std::vector<MirrorTable>> ListMirrorTables(DB& db);

// The work table a seed fills before it takes the place of `table`.
std::string SeedWorkTable(const std::string& table);

}  // namespace zurt
