/*
 * Describes the current database's base tables from information_schema: their columns, and their
 * primary keys as positions among those columns. ListMirrorTables runs both queries first, then
 * builds the tables from the column rows and resolves the key rows against them, so the columns
 * must come first. System tables and the seed's work tables are left out.
 */
#include "seed/mirror_tables.h"

#include <map>

#include "base/ascii.h"
#include "dbschema/system_tables.h"

namespace zurt {
namespace {

constexpr std::string_view kWorkSuffix = "__carga";

// The strict size test means a table named just like the suffix is not taken for a work table.
bool isWorkTable(const std::string& name) {
  return name.size() > kWorkSuffix.size() &&
         name.compare(name.size() - kWorkSuffix.size(), kWorkSuffix.size(), kWorkSuffix) == 0;
}

}  // namespace

std::string SeedWorkTable(const std::string& table) { return table + std::string(kWorkSuffix); }

Result<std::vector<MirrorTable>> ListMirrorTables(DB& db) {
  Result<std::vector<SqlRow>> columns = db.Query(
      "SELECT c.TABLE_NAME, c.COLUMN_NAME, LOWER(c.DATA_TYPE), COALESCE(c.NUMERIC_SCALE, 0), c.IS_NULLABLE "
      "FROM information_schema.COLUMNS c JOIN information_schema.TABLES t "
      "ON t.TABLE_SCHEMA = c.TABLE_SCHEMA AND t.TABLE_NAME = c.TABLE_NAME "
      "WHERE c.TABLE_SCHEMA = DATABASE() AND t.TABLE_TYPE = 'BASE TABLE' "
      "ORDER BY c.TABLE_NAME, c.ORDINAL_POSITION");
  if (!columns.ok()) return columns.error();
  Result<std::vector<SqlRow>> keys = db.Query(
      "SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.STATISTICS "
      "WHERE TABLE_SCHEMA = DATABASE() AND INDEX_NAME = 'PRIMARY' ORDER BY TABLE_NAME, SEQ_IN_INDEX");
  if (!keys.ok()) return keys.error();

  std::vector<MirrorTable> tables;
  std::map<std::string, size_t> at;
  for (const SqlRow& r : *columns) {
    const std::string& table = r[0].value_or("");
    if (IsSystemTable(table) || isWorkTable(table)) continue;
    // The map holds indexes because push_back may move the tables. The size is read before the
    // push, so it is the new table's own position.
    auto [it, added] = at.emplace(table, tables.size());
    if (added) tables.push_back(MirrorTable{table, {}, {}});
    MirrorColumn col;
    col.Name = r[1].value_or("");
    col.Type = r[2].value_or("");
    col.Scale = std::stoi(r[3].value_or("0"));
    col.Nullable = r[4].value_or("") == "YES";
    tables[it->second].Columns.push_back(std::move(col));
  }
  // Rows arrive in index order, so Key keeps the primary key's column order, which may differ from
  // the table's. A table without a primary key keeps an empty Key.
  for (const SqlRow& r : *keys) {
    auto it = at.find(r[0].value_or(""));
    if (it == at.end()) continue;
    MirrorTable& t = tables[it->second];
    for (size_t i = 0; i < t.Columns.size(); ++i)
      if (t.Columns[i].Name == r[1].value_or("")) t.Key.push_back(i);
  }
  return tables;
}

}  // namespace zurt
