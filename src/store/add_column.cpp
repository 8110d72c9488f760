/*
 * Counts the column in the catalogue and alters the table only when that does not show it there.
 */
#include "store/add_column.h"

namespace zurt {

Error AddColumnIfMissing(DB& db, const std::string& table, const std::string& column, const std::string& definition) {
  Result<std::vector<SqlRow>> has = db.Query(
      "SELECT COUNT(*) FROM `information_schema`.`COLUMNS` WHERE `TABLE_SCHEMA` = DATABASE() "
      "AND `TABLE_NAME` = ? AND `COLUMN_NAME` = ?;",
      {table, column});
  if (!has.ok()) return CtlError(has.error());
  // No row or a NULL count falls through to the ALTER, which changes nothing when the column
  // exists after all.
  if (!has->empty() && !has->front().empty() && has->front()[0] && *has->front()[0] != "0") return Error();
  // IF NOT EXISTS: the other worker may be adding it at this moment.
  Result<ExecResult> added = db.Exec("ALTER TABLE " + QuoteIdent(table) + " ADD COLUMN IF NOT EXISTS " +
                                     QuoteIdent(column) + " " + definition + ";");
  return added.ok() ? Error() : CtlError(added.error());
}

}  // namespace zurt
